# PLINK 1 binary genotype files: plink_bed() and its methods, and an internal
# writer for tests and benchmarks.
#
# A .bed file starts with three magic bytes, 0x6c 0x1b and a mode byte (0x01:
# variant-major, the only layout read here). Then come the variants in .bim
# order, each a block of ceiling(n / 4) bytes for the n samples of the .fam:
# every byte holds 4 samples as 2-bit codes, the first sample in the lowest
# two bits, and the last byte of a block is padded. The codes give the number
# of copies of allele A1 (the fifth .bim column): 0 -> 2 (homozygous A1),
# 2 -> 1 (heterozygous), 3 -> 0 (homozygous A2), 1 -> missing.
#
# The object that plink_bed() returns holds only absolute paths, the .fam
# table, the counts and the variant annotation in compact form: chromosome
# and allele codes over their few distinct values, positions, and the byte
# offset of each variant's .bim line, from which the variant ids are read
# when they are asked for. A study of millions of variants thus holds no
# string per variant until its ids are needed (strings are what R's
# collector visits one by one, and what forked workers would each copy).
# It serializes to the workers of a parallel screen, which read their own
# columns from the file. Every read seeks to the blocks it needs, which the
# host library decodes straight into the samples asked for, in their order.

plink_magic <- as.raw(c(0x6c, 0x1b, 0x01))

# Raw-byte limit of one readBin() call when a caller asks for many columns
# at once. The decoded doubles of a piece are 32 times larger (64 MB) and
# live beside the result until they are copied in, so the limit bounds the
# memory that a large read needs beyond its result. A screen's chunk of
# 2^22 doubles is one read.
plink_read_bytes <- 2^21

# Classed error about one of the three files. 'file' is kept in the
# condition so that callers can tell which file was bad.
plink_stop <- function(file, ...)
  qv_stop(..., class = "quolvin64_plink_error", fields = list(file = file))

# Error about the caller's argument 'argument' (not about a file).
plink_arg_stop <- function(..., argument = NULL)
  qv_stop(..., argument = argument, class = "quolvin64_plink_error",
          fields = list(file = NA_character_))

# A single file name argument.
plink_check_path <- function(path, name) {
  if (!is.character(path) || length(path) != 1L || is.na(path) ||
      !nzchar(path))
    plink_arg_stop("'", name, "' must be a single file name", argument = name)
  path
}

# Absolute path of an existing, readable regular file.
plink_existing_file <- function(path, what) {
  if (!file.exists(path))
    plink_stop(path, "PLINK ", what, " file '", path, "' does not exist")
  if (dir.exists(path))
    plink_stop(path, "PLINK ", what, " file '", path, "' is a directory")
  if (file.access(path, 4L) != 0L)
    plink_stop(path, "PLINK ", what, " file '", path, "' is not readable")
  normalizePath(path, mustWork = TRUE)
}

# Reads a whitespace-separated text file of exactly 6 fields per line (blank
# lines are skipped) as a list of 6 columns, those in 'numeric' (a named
# vector: column number = label) as finite numbers, those in 'skip' as NULL
# (not kept) and the others as character. A first pass reads the columns in
# their types, which is fast; when it fails, a slower pass finds the bad
# line and names it.
plink_read_fields <- function(path, what, numeric = integer(0),
                              skip = integer(0)) {
  types <- rep(list(""), 6L)
  types[numeric] <- list(0)
  types[skip] <- list(NULL)
  cols <- tryCatch(
    scan(path, what = types, sep = "", quote = "", comment.char = "",
         na.strings = character(0), quiet = TRUE, multi.line = FALSE),
    error = function(e) e)
  if (!inherits(cols, "error") &&
      all(vapply(cols[numeric], function(v) all(is.finite(v)), TRUE)))
    return(cols)
  plink_find_bad_line(path, what, numeric)
  plink_stop(path, "PLINK ", what, " file '", path, "' cannot be read",
             if (inherits(cols, "error")) paste0(": ", conditionMessage(cols)))
}

# Stops at the first line of a 6-column text file that has another number
# of fields, or a field of a 'numeric' column that is not a finite number.
plink_find_bad_line <- function(path, what, numeric) {
  fields <- tryCatch(
    utils::count.fields(path, sep = "", quote = "", comment.char = "",
                        blank.lines.skip = TRUE),
    error = function(e)
      plink_stop(path, "PLINK ", what, " file '", path, "' cannot be read: ",
                 conditionMessage(e)))
  # count.fields() skips blank lines, so lines are counted in the file.
  line_of <- function(record) {
    lines <- readLines(path, warn = FALSE)
    which(grepl("[^[:space:]]", lines))[record]
  }
  bad <- which(fields != 6L)
  if (length(bad))
    plink_stop(path, "PLINK ", what, " file '", path, "' must have 6 columns",
               ": line ", line_of(bad[1L]), " has ", fields[bad[1L]])
  cols <- scan(path, what = rep(list(""), 6L), sep = "", quote = "",
               comment.char = "", na.strings = character(0),
               quiet = TRUE, multi.line = FALSE)
  for (k in numeric) {
    values <- suppressWarnings(as.numeric(cols[[k]]))
    bad <- which(!is.finite(values))
    if (length(bad))
      plink_stop(path, "PLINK ", what, " file '", path, "' must have a ",
                 "numeric ", names(numeric)[numeric == k], " (column ", k,
                 "): line ", line_of(bad[1L]), " has '", cols[[k]][bad[1L]],
                 "'")
  }
  invisible(NULL)
}

# The variant table in compact form: chr, a1 and a2 as integer codes into
# their distinct values, cm and pos as numbers, and the byte offset of
# every variant's line, from which plink_variant_ids() reads the ids.
plink_read_bim <- function(path) {
  f <- plink_read_fields(path, ".bim",
                         c("genetic distance" = 3L, "position" = 4L),
                         skip = 2L)
  chr_levels <- unique(f[[1L]])
  allele_levels <- unique(c(f[[5L]], f[[6L]]))
  list(n = length(f[[3L]]), path = path,
       chr = match(f[[1L]], chr_levels), chr_levels = chr_levels,
       cm = f[[3L]], pos = f[[4L]],
       a1 = match(f[[5L]], allele_levels), a2 = match(f[[6L]], allele_levels),
       allele_levels = allele_levels,
       offsets = plink_line_offsets(path, length(f[[3L]])))
}

# Byte offsets of the n lines of 'path' that hold fields, read in pieces
# of plink_scan_bytes bytes. Lines that hold only white space are skipped,
# as the table reader skips them; a file with lines of spaces or tabs alone
# takes a slower pass through its lines.
plink_line_offsets <- function(path, n) {
  size <- file.size(path)
  # Offsets in integers where the file allows: half the memory.
  num <- if (size < .Machine$integer.max) as.integer else as.double
  con <- file(path, "rb")
  on.exit(close(con))
  starts <- list(num(0))
  at <- num(0)
  while (at < size) {
    piece <- readBin(con, "raw", n = min(plink_scan_bytes, size - at))
    if (!length(piece)) break
    starts[[length(starts) + 1L]] <- at + which(piece == as.raw(10L))
    at <- at + num(length(piece))
  }
  starts <- unlist(starts)             # 0-based offsets of the lines
  if (starts[length(starts)] == size) starts <- starts[-length(starts)]
  len <- c(starts[-1L], num(size + 1)) - starts - num(1)
  # An empty line, or a lone carriage return, holds no field.
  cr <- which(len == 1L)
  cr <- cr[plink_bytes_at(path, starts[cr]) == as.raw(13L)]
  len[cr] <- num(0)
  offsets <- starts[len > 0L]
  if (length(offsets) != n) {
    lines <- readLines(path, warn = FALSE)
    bytes <- nchar(lines, type = "bytes") + 1
    offsets <- num((cumsum(bytes) - bytes)[grepl("[^[:space:]]", lines)])
  }
  offsets
}

# Raw-byte limit of one read of a text file when its lines are located.
plink_scan_bytes <- 2^21

# The bytes of 'path' at the 0-based 'offsets'.
plink_bytes_at <- function(path, offsets) {
  con <- file(path, "rb")
  on.exit(close(con))
  vapply(offsets, function(o) {
    seek(con, o, rw = "read")
    readBin(con, "raw", 1L)
  }, as.raw(0L))
}

# The ids of the variants 'cols' (positive integers), read from their .bim
# lines: all at once for many, else run by run of consecutive lines.
plink_variant_ids <- function(v, cols) {
  if (!length(cols)) return(character(0))
  if (length(cols) > v$n / 8) {
    ids <- plink_read_fields(v$path, ".bim", skip = c(1L, 3:6))[[2L]]
    if (length(ids) != v$n)
      plink_stop(v$path, "PLINK .bim file '", v$path, "' has changed since ",
                 "it was opened")
    return(if (length(cols) == v$n && identical(cols, seq_len(v$n))) ids
           else ids[cols])
  }
  wanted <- sort.int(unique.default(cols))
  runs <- cumsum(c(TRUE, diff(wanted) != 1L))
  ids <- unlist(lapply(split(wanted, runs), plink_run_ids, v = v),
                use.names = FALSE)
  ids[match(cols, wanted)]
}

# The ids of the consecutive variants 'run'.
plink_run_ids <- function(v, run) {
  first <- v$offsets[run[1L]]
  last <- run[length(run)]
  stop <- if (last < v$n) v$offsets[last + 1L] else file.size(v$path)
  con <- file(v$path, "rb")
  on.exit(close(con))
  seek(con, first, rw = "read")
  text <- rawToChar(readBin(con, "raw", stop - first))
  lines <- strsplit(text, "\n", fixed = TRUE)[[1L]]
  lines <- lines[grepl("[^[:space:]]", lines)]
  if (length(lines) != length(run))
    plink_stop(v$path, "PLINK .bim file '", v$path, "' has changed since ",
               "it was opened")
  scan(text = lines, what = list(NULL, "", NULL, NULL, NULL, NULL),
       sep = "", quote = "", comment.char = "", na.strings = character(0),
       quiet = TRUE, multi.line = FALSE)[[2L]]
}

# The variant table of columns 'cols' as a data frame: chr, id, cm, pos,
# a1, a2.
plink_bim_table <- function(v, cols = seq_len(v$n)) {
  data.frame(chr = v$chr_levels[v$chr[cols]],
             id = plink_variant_ids(v, cols), cm = v$cm[cols],
             pos = v$pos[cols], a1 = v$allele_levels[v$a1[cols]],
             a2 = v$allele_levels[v$a2[cols]], stringsAsFactors = FALSE)
}

# The sample table: fid, iid, father, mother, sex (1 male, 2 female, 0
# unknown) and the phenotype column as numbers (NA where it is not a
# number; missing-value codes such as -9 are kept as they are).
plink_read_fam <- function(path) {
  f <- plink_read_fields(path, ".fam")
  if (!length(f[[1L]]))
    plink_stop(path, "PLINK .fam file '", path, "' lists no samples")
  sex <- match(f[[5L]], c("1", "2"), nomatch = 0L)
  data.frame(fid = f[[1L]], iid = f[[2L]], father = f[[3L]],
             mother = f[[4L]], sex = sex,
             phenotype = suppressWarnings(as.numeric(f[[6L]])),
             stringsAsFactors = FALSE)
}

# Checks the magic bytes and the size of the .bed file against the counts
# of the .fam and .bim files.
plink_check_bed <- function(path, n_samples, n_variants, bim_path, fam_path) {
  con <- file(path, "rb")
  on.exit(close(con))
  magic <- readBin(con, "raw", n = 3L)
  hex <- paste(sprintf("0x%02x", as.integer(magic)), collapse = " ")
  if (length(magic) == 3L && identical(magic[1:2], plink_magic[1:2]) &&
      magic[3L] == as.raw(0L))
    plink_stop(path, "PLINK .bed file '", path, "' is in sample-major order ",
               "(magic bytes ", hex, "); only variant-major files ",
               "(0x6c 0x1b 0x01) are read: rewrite it with plink --make-bed")
  if (!identical(magic, plink_magic))
    plink_stop(path, "'", path, "' is not a PLINK .bed file: it starts with ",
               if (length(magic)) hex else "no bytes",
               " instead of the magic bytes 0x6c 0x1b 0x01")
  block <- ceiling(n_samples / 4)
  expected <- 3 + n_variants * block
  size <- file.size(path)
  if (size != expected) {
    plink_stop(path, "PLINK .bed file '", path, "' is ",
               if (size < expected) "truncated" else "too long", ": ",
               format(size, scientific = FALSE), " bytes where ",
               n_samples, " samples (in '", fam_path, "') and ", n_variants,
               " variants (in '", bim_path, "') need ",
               format(expected, scientific = FALSE),
               plink_size_hint(size, n_samples, n_variants))
  }
  invisible(size)
}

# What a .bed of 'size' bytes would hold with the sample count or with the
# variant count of its .fam and .bim, to tell which of them is off.
plink_size_hint <- function(size, n_samples, n_variants) {
  fits <- character(0)
  block <- ceiling(n_samples / 4)
  variants <- (size - 3) / block
  if (variants >= 0 && variants == floor(variants))
    fits <- paste0(format(variants, scientific = FALSE), " variants of ",
                   n_samples, " samples")
  bytes <- (size - 3) / n_variants
  if (n_variants > 0 && bytes >= 1 && bytes == floor(bytes))
    fits <- c(fits, paste0(n_variants, " variants of ", 4 * bytes - 3,
                           " to ", 4 * bytes, " samples"))
  if (!length(fits)) return("")
  paste0("; its size fits ", paste(fits, collapse = ", or "))
}

# Path of a companion file: the .bed path with its extension replaced.
plink_companion <- function(bed, ext) {
  paste0(sub("\\.bed$", "", bed, ignore.case = TRUE), ext)
}

# Opens a PLINK 1 binary genotype file set: checks the three files and reads
# the .bim and .fam tables; the genotypes stay on disk until indexed.
plink_bed <- function(bed, bim = NULL, fam = NULL) {
  bed <- plink_check_path(bed, "bed")
  if (!grepl("\\.bed$", bed, ignore.case = TRUE) && !file.exists(bed))
    bed <- paste0(bed, ".bed")
  bim <- if (is.null(bim)) plink_companion(bed, ".bim") else
    plink_check_path(bim, "bim")
  fam <- if (is.null(fam)) plink_companion(bed, ".fam") else
    plink_check_path(fam, "fam")
  bed <- plink_existing_file(bed, ".bed")
  bim <- plink_existing_file(bim, ".bim")
  fam <- plink_existing_file(fam, ".fam")
  variants <- plink_read_bim(bim)
  fam_table <- plink_read_fam(fam)
  n <- nrow(fam_table)
  m <- variants$n
  size <- plink_check_bed(bed, n, m, bim, fam)
  structure(list(bed = bed, bim_file = bim, fam_file = fam,
                 variants = variants, fam = fam_table,
                 n_samples = n, n_variants = m,
                 block_bytes = ceiling(n / 4), size = size),
            class = "plink_bed")
}

# x$bim is the variant table as a data frame (chr, id, cm, pos, a1, a2),
# made from the compact annotation when it is asked for.
`$.plink_bed` <- function(x, name) {
  if (identical(name, "bim")) return(plink_bim_table(.subset2(x, "variants")))
  .subset2(x, name)
}

dim.plink_bed <- function(x) c(x$n_samples, x$n_variants)

dimnames.plink_bed <- function(x)
  list(x$fam$iid, plink_variant_ids(x$variants, seq_len(x$n_variants)))

# Resolves a row or column index of a plink_bed as R does for a matrix
# (positive or negative numbers, logicals, names), into positive integers.
# Out-of-range, NA and unknown names are errors.
plink_index <- function(index, extent, names, what) {
  arg <- if (what == "sample") "i" else "j"
  if (is.character(index)) {
    out <- match(index, names)
    if (anyNA(out))
      plink_arg_stop("unknown ", what, " '", index[is.na(out)][1L], "'",
                     argument = arg)
    return(out)
  }
  if (!(is.numeric(index) || is.logical(index)) || is.factor(index))
    plink_arg_stop(what, " index must be numeric, logical or character, not ",
                   class(index)[1L], argument = arg)
  if (anyNA(index))
    plink_arg_stop(what, " index must not be NA", argument = arg)
  if (is.logical(index) && length(index) > extent)
    plink_arg_stop("logical ", what, " index has ", length(index),
                   " elements but there are ", extent, " ", what, "s",
                   argument = arg)
  if (is.numeric(index) && any(index >= extent + 1))
    plink_arg_stop(what, " index out of bounds: ",
                   format(max(index), scientific = FALSE), " > ", extent,
                   argument = arg)
  # Positive indices (the screen's chunks) need no vector of all columns.
  if (is.numeric(index) && all(index >= 1)) return(as.integer(index))
  seq_len(extent)[index]
}

# Decodes 'bytes' (whole variant blocks of 'block' bytes each) into a
# dosage matrix with one column per block: all samples when 'rows' is NULL,
# else the samples 'rows' in that order, missing calls as NA. The host
# library decodes straight into that order (src/hostside/plink_decode.h),
# and in a worker that keeps its block (R/screen_memory.R) into that block.
plink_decode <- function(bytes, block, n_samples, rows = NULL) {
  n <- if (is.null(rows)) n_samples else length(rows)
  into <- screen_block_into(n, length(bytes) %/% block)
  screen_block_kept(.Call(host_routines$qvh_plink_decode, bytes,
                          as.integer(block), as.integer(n_samples), rows,
                          into))
}

# Reads 'count' variant blocks from 'con', positioned at variant 'first'.
plink_read_block <- function(con, x, first, count) {
  bytes <- readBin(con, "raw", n = count * x$block_bytes)
  if (length(bytes) != count * x$block_bytes)
    plink_stop(x$bed, "PLINK .bed file '", x$bed, "' could not be read at ",
               "variant ", first, ": the file ended early")
  bytes
}

# Reads the variants 'cols' (positive integers, any order, repeats allowed)
# and returns their dosages, one column each in the order asked.
plink_read <- function(x, cols, rows = NULL) {
  n_out <- if (is.null(rows)) x$n_samples else length(rows)
  if (!length(cols) || !n_out) return(matrix(NA_real_, n_out, length(cols)))
  size <- file.size(x$bed)
  if (is.na(size) || size != x$size)
    plink_stop(x$bed, "PLINK .bed file '", x$bed, "' has changed since it ",
               "was opened: it is ", if (is.na(size)) "gone" else
                 paste(format(size, scientific = FALSE), "bytes"),
               ", not ", format(x$size, scientific = FALSE))
  block <- x$block_bytes
  wanted <- sort.int(unique.default(cols))
  # Runs of consecutive variants, each read in pieces of at most
  # plink_read_bytes bytes.
  piece <- max(1, floor(plink_read_bytes / block))
  breaks <- c(TRUE, diff(wanted) != 1L) |
    (seq_along(wanted) - 1L) %% piece == 0L
  first <- wanted[breaks]
  len <- diff(c(which(breaks), length(wanted) + 1L))
  con <- file(x$bed, "rb")
  on.exit(close(con))
  sorted <- identical(wanted, cols)
  if (sorted && length(first) == 1L) {
    seek(con, 3 + (first - 1) * block, rw = "read")
    return(plink_decode(plink_read_block(con, x, first, len), block,
                        x$n_samples, rows))
  }
  target <- matrix(NA_real_, n_out, length(wanted))
  done <- 0L
  # Each piece leaves its decoded copy behind: they are collected (young
  # objects only) once
  # plink_garbage_bytes have gathered, so that a read of many pieces
  # does not grow the session by twice its result.
  garbage <- 0
  for (r in seq_along(first)) {
    seek(con, 3 + (first[r] - 1) * block, rw = "read")
    bytes <- plink_read_block(con, x, first[r], len[r])
    target[, done + seq_len(len[r])] <- plink_decode(bytes, block,
                                                     x$n_samples, rows)
    done <- done + len[r]
    garbage <- garbage + 64 * length(bytes)
    if (garbage >= plink_garbage_bytes) {
      garbage <- 0
      gc(full = FALSE)
    }
  }
  if (sorted) target else target[, match(cols, wanted), drop = FALSE]
}

plink_garbage_bytes <- 2^24

`[.plink_bed` <- function(x, i, j, drop = TRUE) {
  if (nargs() - (!missing(drop)) < 3L)
    plink_arg_stop("a plink_bed is indexed as x[i, j], by samples and ",
                   "variants", argument = "j")
  rows <- if (missing(i)) NULL else
    plink_index(i, x$n_samples, x$fam$iid, "sample")
  cols <- if (missing(j)) seq_len(x$n_variants) else
    plink_index(j, x$n_variants,
                if (is.character(j)) dimnames(x)[[2L]], "variant")
  out <- plink_read(x, cols, rows)
  dimnames(out) <- list(if (is.null(rows)) x$fam$iid else x$fam$iid[rows],
                        plink_variant_ids(x$variants, cols))
  if (isTRUE(drop)) drop(out) else out
}

as.matrix.plink_bed <- function(x, ...) x[, , drop = FALSE]

format.plink_bed <- function(x, ...) {
  v <- x$variants
  chr <- v$chr_levels[unique(v$chr)]
  shown <- if (length(chr) > 6L)
    paste0(paste(chr[1:5], collapse = ", "), ", ... (", length(chr), ")")
  else paste(chr, collapse = ", ")
  c(sprintf("PLINK genotypes: %d samples x %d variants (A1 dosages)",
            x$n_samples, x$n_variants),
    paste0("  .bed: ", x$bed),
    paste0("  .bim: ", x$bim_file),
    paste0("  .fam: ", x$fam_file),
    if (x$n_variants) paste0("  chromosomes: ", shown))
}

print.plink_bed <- function(x, ...) {
  writeLines(format(x, ...))
  invisible(x)
}

screen_source_ids.plink_bed <- function(x) {
  ids <- x$fam$iid
  dup <- anyDuplicated(ids)
  if (dup)
    plink_stop(x$fam_file, "PLINK .fam file '", x$fam_file, "' has the ",
               "sample id '", ids[dup], "' more than once (line ", dup,
               "), so subjects cannot be matched to its samples by id")
  ids
}

screen_source_fid_iid.plink_bed <- function(x) x$fam[c("fid", "iid")]

screen_source_info.plink_bed <- function(x, cols) {
  v <- x$variants
  data.frame(chr = v$chr_levels[v$chr[cols]], pos = v$pos[cols],
             a1 = v$allele_levels[v$a1[cols]],
             a2 = v$allele_levels[v$a2[cols]], stringsAsFactors = FALSE)
}

screen_source_colnames.plink_bed <- function(x, cols)
  plink_variant_ids(x$variants, cols)

screen_source_dosage.plink_bed <- function(x) TRUE

screen_source_picks_rows.plink_bed <- function(x) TRUE

screen_source_block.plink_bed <- function(x, rows, cols)
  plink_read(x, cols, rows)

# ---------------------------------------------------------------------------
# Writing (tests and benchmarks)

# Codes of the dosages 0, 1, 2 and of a missing call, in that order.
plink_dosage_values <- c(0, 1, 2, NA)
plink_dosage_codes <- c(3L, 2L, 0L, 1L)

# Packs an n x k dosage matrix (0, 1, 2 or NA) into k variant blocks of
# ceiling(n / 4) bytes, as a raw vector. The padding codes are 0.
plink_encode <- function(genotypes) {
  n <- nrow(genotypes)
  k <- ncol(genotypes)
  block <- ceiling(n / 4)
  codes <- plink_dosage_codes[match(genotypes, plink_dosage_values)]
  if (anyNA(codes)) {
    bad <- which(is.na(codes))[1L]
    plink_arg_stop("'genotypes' must hold dosages 0, 1, 2 or NA: row ",
                   (bad - 1L) %% n + 1L, " of column ", (bad - 1L) %/% n + 1L,
                   " is ", format(genotypes[bad]), argument = "genotypes")
  }
  if (4L * block != n) {
    padded <- matrix(0L, 4L * block, k)
    padded[seq_len(n), ] <- codes
    codes <- padded
  }
  dim(codes) <- c(4L, block * k)
  as.raw(codes[1L, ] + 4L * codes[2L, ] + 16L * codes[3L, ] +
         64L * codes[4L, ])
}

# Writes a table as whitespace-separated lines without quotes or header.
plink_write_table <- function(table, path) {
  cols <- lapply(table, function(v)
    if (is.numeric(v)) sprintf("%.15g", v) else as.character(v))
  writeLines(do.call(paste, c(cols, sep = "\t")), path)
}

# Writes the dosage matrix 'genotypes' (samples x variants, 0/1/2/NA) as the
# PLINK files <stem>.bed, <stem>.bim and <stem>.fam. 'bim' and 'fam' are
# data frames of 6 columns in file order; by default the variants are on
# chromosome 1 at positions 1, 2, ... with alleles A and G, and the samples
# are their own families, named by the row and column names when there are
# any. The .bed is written in column blocks to bound the memory used.
# Returns the three paths, invisibly.
write_plink_bed <- function(genotypes, stem, bim = NULL, fam = NULL) {
  if (is.null(dim(genotypes))) genotypes <- matrix(genotypes, ncol = 1L)
  if (!(is.numeric(genotypes) || is.logical(genotypes)) ||
      length(dim(genotypes)) != 2L)
    plink_arg_stop("'genotypes' must be a numeric matrix",
                   argument = "genotypes")
  n <- nrow(genotypes)
  m <- ncol(genotypes)
  if (is.null(fam)) {
    iid <- rownames(genotypes)
    if (is.null(iid)) iid <- paste0("s", seq_len(n))
    fam <- data.frame(fid = iid, iid = iid, father = "0", mother = "0",
                      sex = 0L, phenotype = -9)
  }
  if (is.null(bim)) {
    id <- colnames(genotypes)
    if (is.null(id)) id <- paste0("v", seq_len(m))
    bim <- data.frame(chr = rep("1", m), id = id, cm = 0, pos = seq_len(m),
                      a1 = "A", a2 = "G")[seq_len(m), , drop = FALSE]
  }
  if (!is.data.frame(fam) || ncol(fam) != 6L || nrow(fam) != n)
    plink_arg_stop("'fam' must be a data frame of 6 columns and ", n, " rows",
                   argument = "fam")
  if (!is.data.frame(bim) || ncol(bim) != 6L || nrow(bim) != m)
    plink_arg_stop("'bim' must be a data frame of 6 columns and ", m, " rows",
                   argument = "bim")
  paths <- paste0(stem, c(".bed", ".bim", ".fam"))
  con <- file(paths[1L], "wb")
  on.exit(close(con))
  writeBin(plink_magic, con)
  step <- max(1L, floor(2^22 / max(1L, n)))
  for (first in seq.int(1L, m, by = step)[m > 0L]) {
    cols <- first:min(first + step - 1L, m)
    writeBin(plink_encode(genotypes[, cols, drop = FALSE]), con)
  }
  plink_write_table(bim, paths[2L])
  plink_write_table(fam, paths[3L])
  invisible(paths)
}
