# Reading a bgen_file: the dosages of chosen variants for chosen samples,
# their ids on demand, and the per-variant annotation with the frequency,
# minor allele count and information measure computed from the
# probabilities.

# Alleles from their codes (0: the variant has no such allele).
bgen_allele <- function(v, codes) {
  out <- v$allele_levels[replace(codes, codes == 0L, NA_integer_)]
  out
}

bgen_check_unchanged <- function(x) {
  size <- file.size(x$path)
  if (is.na(size) || size != x$size)
    bgen_stop(x$path, NA_real_, "BGEN file '", x$path, "' has changed since ",
              "it was opened: it is ", if (is.na(size)) "gone" else
                paste(format(size, scientific = FALSE), "bytes"), ", not ",
              format(x$size, scientific = FALSE))
}

# Dosages of the variants 'cols' (positive integers) for the samples 'rows'
# (NULL for all), as a double matrix. Variants that are not biallelic and
# diploid are columns of NA, named in the attribute "reasons" (one element
# per column, NA for the others) when there are any.
bgen_read <- function(x, cols, rows = NULL, sums = FALSE) {
  bgen_check_unchanged(x)
  v <- x$variants
  r <- .Call(host_routines$qvh_bgen_read, x$path, x$header, v$geno[cols],
             v$geno_len[cols], v$n_alleles[cols], as.double(cols), rows,
             sums)
  if (!is.null(r$error)) bgen_malformed(x$path, r)
  out <- r$dosage
  usable <- r$usable
  totals <- r$sums
  # The list lets go of the matrix, so that it is referenced once and the
  # attributes set here and by the caller (`[`) change it in place rather
  # than a copy of the chunk. (Removing the list's binding would not do: a
  # list no longer bound still counts as a reference to its elements.)
  r$dosage <- NULL
  if (!all(usable)) {
    why <- rep(NA_character_, length(cols))
    why[!usable] <- bgen_not_diploid
    attr(out, "reasons") <- why
  }
  if (sums) attr(out, "sums") <- totals
  out
}

# The ids of the variants 'cols': the variant id, or the rsid where the id
# is empty.
bgen_variant_ids <- function(x, cols) {
  names <- bgen_names(x, cols)
  ifelse(nzchar(names$id), names$id, names$rsid)
}

bgen_names <- function(x, cols) {
  if (!length(cols)) return(list(id = character(), rsid = character()))
  bgen_check_unchanged(x)
  r <- .Call(host_routines$qvh_bgen_names, x$path, x$header,
             x$variants$block[cols], as.double(cols))
  if (!is.null(r$error)) bgen_malformed(x$path, r)
  r
}

# Variants read per piece when the annotation's statistics are computed.
bgen_stats_piece <- 256L

# The variant table of a bgen_file: chr, pos, rsid, id, a1, a2 for the
# variants 'cols' (all by default), and with stats = TRUE the frequency of
# the second allele among the observed samples, its minor allele count
# min(S, 2n - S) from the dosage sum S over n observed samples, and the
# information measure 1 - sum Var(g) / (2 n f (1 - f)), which is 1 for a
# monomorphic variant; NA for variants that are not biallelic and diploid.
bgen_variants <- function(x, cols = NULL, stats = FALSE) {
  if (!inherits(x, "bgen_file"))
    qv_stop("'x' must be a bgen_file", argument = "x")
  if (!is.logical(stats) || length(stats) != 1L || is.na(stats))
    qv_stop("'stats' must be TRUE or FALSE", argument = "stats")
  cols <- if (is.null(cols)) seq_len(x$n_variants) else bgen_index(x, cols)
  v <- x$variants
  names <- bgen_names(x, cols)
  out <- data.frame(chr = v$chr_levels[v$chr[cols]], pos = v$pos[cols],
                    rsid = names$rsid, id = names$id,
                    a1 = bgen_allele(v, v$a1[cols]),
                    a2 = bgen_allele(v, v$a2[cols]), stringsAsFactors = FALSE)
  if (stats) out <- cbind(out, bgen_stats(x, cols))
  out
}

bgen_stats <- function(x, cols) {
  sums <- matrix(NA_real_, 3L, length(cols))
  usable <- logical(length(cols))
  starts <- seq.int(1L, length(cols), by = bgen_stats_piece)
  for (start in starts[length(cols) > 0]) {
    at <- start:min(start + bgen_stats_piece - 1L, length(cols))
    d <- bgen_read(x, cols[at], sums = TRUE)
    sums[, at] <- attr(d, "sums")
    why <- attr(d, "reasons")
    usable[at] <- if (is.null(why)) TRUE else is.na(why)
  }
  n <- sums[1L, ]
  s <- sums[2L, ]
  f <- s / (2 * n)
  info <- ifelse(f > 0 & f < 1, 1 - sums[3L, ] / (2 * n * f * (1 - f)), 1)
  out <- data.frame(freq = f, mac = pmin(s, 2 * n - s), info = info)
  out[!usable | n == 0, ] <- NA_real_
  out
}
