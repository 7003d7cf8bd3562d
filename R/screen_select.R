# Selections of the columns (variants) of a candidate source:
# select_variants() and the methods of the "variant_selection" it returns.
#
# A selection holds the source it was made from and the positions of its
# columns there, nothing else: it reads nothing until it is indexed, it
# travels to the workers of a parallel screen as small as its source, and
# every question the screen asks of it (sample ids, variant names, chr,
# pos, a1, a2 and whatever else the source annotates, whether the values
# are dosages, which allele they count) is passed on to the source for the
# selected columns. It thus works for any source that answers dim(),
# column-block `[` and the hooks of R/screen_source_hooks.R (a PLINK or
# BGEN file, a big.matrix, a matrix), and a selection of a selection is a
# selection of the first source.

select_variants <- function(x, variants = NULL, region = NULL) {
  if (is.function(x) || is.data.frame(x) || length(dim(x)) != 2L)
    qv_stop("'x' must be a candidate source with two dimensions (a ",
            "plink_bed, a matrix, ...), not ", class(x)[1L], argument = "x")
  if (!is.null(region) &&
      (!is.character(region) || !length(region) || anyNA(region)))
    qv_stop("'region' must be a character vector of regions such as ",
            "\"1:10000-20000\" or \"X\"", argument = "region")
  source <- if (inherits(x, "variant_selection")) x$source else x
  base_cols <- if (inherits(x, "variant_selection")) x$cols
               else seq_len(ncol(x))
  m <- length(base_cols)
  cols <- if (is.null(variants)) seq_len(m)
          else select_resolve(variants, m, function()
            screen_source_colnames(source, base_cols), "variants")
  if (!is.null(region)) {
    inside <- select_in_regions(region, source, base_cols[cols])
    cols <- cols[inside]
  }
  structure(list(source = source, cols = base_cols[cols]),
            class = "variant_selection")
}

# Positions (in 1..m) of the columns that 'index' names: positive whole
# numbers, a logical vector of length m, or column names ('names' is a
# function that gives the m names when they are needed). Negative numbers,
# NA, out-of-range positions and unknown names are errors.
select_resolve <- function(index, m, names, name) {
  if (is.factor(index)) index <- as.character(index)
  if (is.character(index)) {
    nm <- names()
    if (is.null(nm))
      qv_stop("'", name, "' names variants but the source has no variant ",
              "names", argument = name)
    out <- match(index, nm)
    if (anyNA(out))
      qv_stop("'", name, "' names unknown variant '",
              index[is.na(out)][1L], "' (element ", which(is.na(out))[1L],
              ")", argument = name)
    return(out)
  }
  if (is.logical(index)) {
    if (length(index) != m || anyNA(index))
      qv_stop("a logical '", name, "' must have one TRUE or FALSE per ",
              "variant: ", m, " elements, not ", length(index),
              if (anyNA(index)) " with NA", argument = name)
    return(which(index))
  }
  if (!is.numeric(index))
    qv_stop("'", name, "' must be variant positions, names or a logical ",
            "vector, not ", class(index)[1L], argument = name)
  bad <- which(is.na(index) | index < 1 | index > m | index != round(index))
  if (length(bad))
    qv_stop("'", name, "' must hold whole numbers from 1 to ", m,
            ": element ", bad[1L], " is ", describe_value(index[bad[1L]]),
            argument = name)
  as.integer(index)
}

# Which of the source's columns 'cols' lie in one of the regions, each
# "chr" (a whole chromosome) or "chr:from-to" (positions from and to
# included; commas in numbers are allowed). Chromosome names match with or
# without a leading "chr".
select_in_regions <- function(region, source, cols) {
  info <- screen_source_info(source, cols)
  if (is.null(info) || is.null(info$chr) || is.null(info$pos))
    qv_stop("'region' needs the chromosome and position of each variant, ",
            "which the source does not give", argument = "region")
  chr <- select_chr_key(as.character(info$chr))
  pos <- as.double(info$pos)
  inside <- logical(length(cols))
  for (k in seq_along(region)) {
    r <- select_parse_region(region[k], k)
    on_chr <- chr == r$chr
    if (!any(on_chr) && !r$chr %in% select_chr_key(as.character(
      screen_source_info(source, seq_len(ncol(source)))$chr)))
      qv_stop("'region' element ", k, " (\"", region[k], "\") is on ",
              "chromosome '", r$chr, "', which the source does not have",
              argument = "region")
    inside <- inside | (on_chr & !is.na(pos) & pos >= r$from & pos <= r$to)
  }
  inside
}

select_chr_key <- function(chr) sub("^chr", "", chr, ignore.case = TRUE)

# One region string as its chromosome key and its range of positions.
select_parse_region <- function(text, k) {
  t <- gsub(",", "", trimws(text), fixed = TRUE)
  m <- regmatches(t, regexec("^([^:[:space:]]+)(:([0-9.eE+]+)-([0-9.eE+]+))?$",
                             t))[[1L]]
  from <- if (length(m) && nzchar(m[3L])) suppressWarnings(as.numeric(m[4L]))
          else -Inf
  to <- if (length(m) && nzchar(m[3L])) suppressWarnings(as.numeric(m[5L]))
        else Inf
  if (!length(m) || is.na(from) || is.na(to) || from > to)
    qv_stop("'region' element ", k, " (\"", text, "\") must be a ",
            "chromosome such as \"X\" or a range such as \"1:10000-20000\" ",
            "with from <= to", argument = "region")
  list(chr = select_chr_key(m[2L]), from = from, to = to)
}

dim.variant_selection <- function(x)
  c(dim(x$source)[1L], length(x$cols))

# The row names of a plink_bed are its sample ids, taken from its table:
# its dimnames() would read every variant id too.
dimnames.variant_selection <- function(x) {
  rows <- if (inherits(x$source, "plink_bed")) x$source$fam$iid
          else dimnames(x$source)[[1L]]
  cols <- screen_source_colnames(x$source, x$cols)
  if (is.null(rows) && is.null(cols)) NULL else list(rows, cols)
}

`[.variant_selection` <- function(x, i, j, drop = TRUE) {
  if (nargs() - (!missing(drop)) < 3L)
    qv_stop("a variant selection is indexed as x[i, j], by samples and ",
            "variants", argument = "x")
  cols <- if (missing(j)) x$cols
          else x$cols[select_resolve(j, length(x$cols), function()
            screen_source_colnames(x$source, x$cols), "j")]
  if (missing(i)) x$source[, cols, drop = drop]
  else x$source[i, cols, drop = drop]
}

as.matrix.variant_selection <- function(x, ...) x[, , drop = FALSE]

format.variant_selection <- function(x, ...) {
  d <- dim(x)
  head_cols <- utils::head(x$cols, 5L)
  info <- screen_source_info(x$source, head_cols)
  shown <- if (length(head_cols)) {
    tab <- data.frame(variant = screen_names(
      screen_source_colnames(x$source, head_cols), length(head_cols), "V"))
    if (!is.null(info)) tab <- cbind(tab, as.data.frame(info))
    paste0("  ", utils::capture.output(print(tab, row.names = FALSE)))
  }
  c(sprintf("Selection of %d of the %d variants of:", d[2L],
            ncol(x$source)),
    paste0("  ", select_describe(x$source)),
    shown, if (d[2L] > 5L) sprintf("  ... %d more", d[2L] - 5L))
}

# The source's own description where it has one (a PLINK file says where
# it is), else its class and size.
select_describe <- function(source) {
  own <- is.object(source) && !is.null(utils::getS3method(
    "format", class(source)[1L], optional = TRUE))
  if (own) return(format(source))
  d <- dim(source)
  sprintf("%s of %.0f rows x %.0f columns", class(source)[1L], d[1L], d[2L])
}

print.variant_selection <- function(x, ...) {
  writeLines(format(x, ...))
  invisible(x)
}

screen_source_ids.variant_selection <- function(x) screen_source_ids(x$source)

screen_source_fid_iid.variant_selection <- function(x)
  screen_source_fid_iid(x$source)

screen_source_colnames.variant_selection <- function(x, cols)
  screen_source_colnames(x$source, x$cols[cols])

screen_source_info.variant_selection <- function(x, cols)
  screen_source_info(x$source, x$cols[cols])

screen_source_dosage.variant_selection <- function(x)
  screen_source_dosage(x$source)

screen_source_picks_rows.variant_selection <- function(x)
  screen_source_picks_rows(x$source)

screen_source_block.variant_selection <- function(x, rows, cols)
  screen_source_block(x$source, rows, x$cols[cols])

screen_source_counted.variant_selection <- function(x)
  screen_source_counted(x$source)

screen_source_info_scores.variant_selection <- function(x, cols)
  screen_source_info_scores(x$source, x$cols[cols])
