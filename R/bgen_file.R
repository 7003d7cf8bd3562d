# BGEN genotype files: bgen_file() and its methods.
#
# A BGEN file holds a header, optionally a block of sample identifiers, and
# one block per variant: its identifying data (ids, chromosome, position,
# alleles) and its genotype probabilities, compressed or not. bgen_file()
# scans the variant blocks once in the host library and keeps their file
# offsets and annotation as numbers and codes (R/bgen_read.R reads them
# back); reading a column seeks to its block and decodes the probabilities
# into the dosage of the second allele, P(het) + 2 P(hom second), for the
# samples asked for in their order. Variants that are not biallelic and
# diploid read as NA and carry a reason.

# Reason of a variant that cannot be read as a dosage.
bgen_not_diploid <- "not a biallelic diploid variant"

# Classed error about a BGEN or .sample file; 'variant' is the one-based
# variant concerned or NA.
bgen_stop <- function(file, variant, ...)
  qv_stop(..., class = "quolvin64_bgen_error",
          fields = list(file = file, variant = variant))

# The error of a malformed file, from the host library's problem report.
bgen_malformed <- function(path, problem) {
  where <- if (is.na(problem$variant)) "" else
    paste0(" at variant ", format(problem$variant, scientific = FALSE))
  bgen_stop(path, problem$variant, "BGEN file '", path, "' is malformed",
            where, ": ", problem$error)
}

bgen_file <- function(path, sample = NULL) {
  if (!is.character(path) || length(path) != 1L || is.na(path) ||
      !nzchar(path))
    qv_stop("'path' must be the name of one BGEN file", argument = "path")
  if (!is.null(sample) && (!is.character(sample) || length(sample) != 1L ||
                           is.na(sample) || !nzchar(sample)))
    qv_stop("'sample' must be NULL or the name of one .sample file",
            argument = "sample")
  if (!file.exists(path) || dir.exists(path))
    bgen_stop(path, NA_real_, "BGEN file '", path, "' does not exist")
  path <- normalizePath(path, mustWork = TRUE)
  idx <- .Call(host_routines$qvh_bgen_index, path)
  if (!is.null(idx$error)) bgen_malformed(path, idx)
  header <- idx$header
  n <- header[[4L]]
  ids <- idx$sample_ids
  if (!is.null(sample)) {
    if (!file.exists(sample) || dir.exists(sample))
      bgen_stop(sample, NA_real_, "sample file '", sample, "' does not exist")
    sample <- normalizePath(sample, mustWork = TRUE)
    ids <- bgen_read_sample_file(sample, n)
  }
  variants <- idx[c("block", "geno", "geno_len", "pos", "n_alleles", "chr",
                    "a1", "a2", "chr_levels", "allele_levels")]
  structure(list(path = path, sample_file = sample, header = header,
                 n_samples = n, n_variants = header[[3L]],
                 layout = header[[6L]],
                 compression = c("none", "zlib", "zstd")[header[[5L]] + 1L],
                 sample_ids = ids, variants = variants,
                 size = file.size(path)),
            class = "bgen_file")
}

# The sample ids of an Oxford .sample file: a line of column names, a line
# of column types, then one line per sample in file order. The ids are the
# column ID_2 (the individual) where there is one, else ID_1.
bgen_read_sample_file <- function(path, n) {
  lines <- readLines(path, warn = FALSE)
  lines <- lines[nzchar(trimws(lines))]
  if (length(lines) < 2L)
    bgen_stop(path, NA_real_, "sample file '", path, "' has no header lines")
  fields <- strsplit(trimws(lines), "[[:space:]]+")
  head <- fields[[1L]]
  col <- match("ID_2", toupper(head))
  if (is.na(col)) col <- match("ID_1", toupper(head))
  if (is.na(col))
    bgen_stop(path, NA_real_, "sample file '", path, "' has no column ",
              "ID_1 or ID_2 in its first line")
  rows <- fields[-(1:2)]
  if (length(rows) != n)
    bgen_stop(path, NA_real_, "sample file '", path, "' lists ",
              length(rows), " samples but the BGEN file has ", n)
  short <- which(lengths(rows) < col)
  if (length(short))
    bgen_stop(path, NA_real_, "sample file '", path, "' has too few ",
              "columns on line ", short[1L] + 2L)
  vapply(rows, `[`, "", col)
}

`$.bgen_file` <- function(x, name) .subset2(x, name)

dim.bgen_file <- function(x) c(x$n_samples, x$n_variants)

dimnames.bgen_file <- function(x)
  list(x$sample_ids, bgen_variant_ids(x, seq_len(x$n_variants)))

# Variant indices from a column index: positive or negative numbers,
# logicals or variant ids.
bgen_index <- function(x, j) {
  m <- x$n_variants
  if (is.character(j)) {
    at <- match(j, bgen_variant_ids(x, seq_len(m)))
    if (anyNA(at))
      qv_stop("unknown variant id '", j[is.na(at)][1L], "'", argument = "j")
    return(at)
  }
  if (is.numeric(j) && length(j) && !anyNA(j) && all(j >= 1 & j <= m))
    return(as.integer(j))
  if (anyNA(j) || (is.numeric(j) && any(abs(j) > m)) ||
      (is.logical(j) && length(j) > m) || !(is.numeric(j) || is.logical(j)))
    qv_stop("variant index out of range: the file has ", m, " variants",
            argument = "j")
  seq_len(m)[j]
}

bgen_sample_index <- function(x, i) {
  n <- x$n_samples
  if (is.character(i)) {
    if (is.null(x$sample_ids))
      qv_stop("the BGEN file has no sample ids to index by", argument = "i")
    at <- match(i, x$sample_ids)
    if (anyNA(at))
      qv_stop("unknown sample id '", i[is.na(at)][1L], "'", argument = "i")
    return(at)
  }
  if (anyNA(i) || (is.numeric(i) && any(abs(i) > n)) ||
      (is.logical(i) && length(i) > n) || !(is.numeric(i) || is.logical(i)))
    qv_stop("sample index out of range: the file has ", n, " samples",
            argument = "i")
  seq_len(n)[i]
}

`[.bgen_file` <- function(x, i, j, drop = TRUE) {
  if (nargs() - (!missing(drop)) < 3L)
    qv_stop("a bgen_file is indexed as x[i, j], by samples and variants")
  rows <- if (missing(i)) NULL else bgen_sample_index(x, i)
  cols <- if (missing(j)) seq_len(x$n_variants) else bgen_index(x, j)
  out <- bgen_read(x, cols, rows)
  why <- attr(out, "reasons")
  attr(out, "reasons") <- NULL
  dimnames(out) <- list(if (is.null(rows)) x$sample_ids else x$sample_ids[rows],
                        bgen_variant_ids(x, cols))
  if (!is.null(why)) attr(out, "reasons") <- why
  if (isTRUE(drop)) drop(out) else out
}

as.matrix.bgen_file <- function(x, ...) x[, , drop = FALSE]

format.bgen_file <- function(x, ...) {
  v <- x$variants
  chr <- v$chr_levels[unique(v$chr)]
  shown <- if (length(chr) > 6L)
    paste0(paste(chr[1:5], collapse = ", "), ", ... (", length(chr), ")")
  else paste(chr, collapse = ", ")
  c(sprintf(paste("BGEN genotypes: %d samples x %d variants",
                  "(dosages of the second allele)"),
            x$n_samples, x$n_variants),
    paste0("  file: ", x$path, " (layout ", x$layout, ", ", x$compression, ")"),
    if (!is.null(x$sample_file)) paste0("  samples: ", x$sample_file),
    if (x$n_variants) paste0("  chromosomes: ", shown))
}

print.bgen_file <- function(x, ...) {
  writeLines(format(x, ...))
  invisible(x)
}

screen_source_ids.bgen_file <- function(x) {
  ids <- x$sample_ids
  dup <- anyDuplicated(ids)
  if (dup)
    bgen_stop(if (is.null(x$sample_file)) x$path else x$sample_file,
              NA_real_, "the sample id '", ids[dup], "' occurs more than ",
              "once, so subjects cannot be matched to the samples by id")
  ids
}

screen_source_info.bgen_file <- function(x, cols) {
  v <- x$variants
  data.frame(chr = v$chr_levels[v$chr[cols]], pos = v$pos[cols],
             a1 = bgen_allele(v, v$a1[cols]), a2 = bgen_allele(v, v$a2[cols]),
             stringsAsFactors = FALSE)
}

screen_source_colnames.bgen_file <- function(x, cols) bgen_variant_ids(x, cols)

screen_source_dosage.bgen_file <- function(x) TRUE

# A BGEN dosage is the expected count of the second allele.
screen_source_counted.bgen_file <- function(x) "a2"

# Info scores from the probabilities, decoded for the columns asked for
# (min_info is the only caller: the annotation of results does not decode).
screen_source_info_scores.bgen_file <- function(x, cols)
  bgen_stats(x, cols)$info

screen_source_picks_rows.bgen_file <- function(x) TRUE

# The block keeps its attribute "reasons" (see bgen_read()).
screen_source_block.bgen_file <- function(x, rows, cols)
  bgen_read(x, cols, rows)
