# A small BGEN writer for the tests, independent of the package's reader:
# every field is encoded here byte by byte from the format description
# (header, sample identifier block, variant blocks of layout 1 or 2,
# probabilities packed in B bits least significant bit first), compressed
# with R's zlib (memCompress) or the zstd command-line tool.

# Unsigned little-endian integers of 'size' bytes.
le <- function(x, size) {
  x <- as.double(x)
  out <- vapply(x, function(v) {
    b <- numeric(size)
    for (k in seq_len(size)) {
      b[k] <- v %% 256
      v <- v %/% 256
    }
    b
  }, numeric(size))
  as.raw(as.vector(out))
}

bgen_string <- function(s, size = 2L) {
  b <- charToRaw(enc2utf8(s))
  c(le(length(b), size), b)
}

zstd_compress <- function(bytes) {
  tool <- Sys.which("zstd")
  if (!nzchar(tool)) testthat::skip("the zstd tool is not available")
  f <- tempfile()
  on.exit(unlink(c(f, paste0(f, ".zst"))))
  writeBin(bytes, f)
  system2(tool, c("-q", "-f", f, "-o", paste0(f, ".zst")))
  readBin(paste0(f, ".zst"), "raw", file.size(paste0(f, ".zst")))
}

compress <- function(bytes, compression)
  switch(compression, none = bytes,
         zlib = memCompress(bytes, type = "gzip"),
         zstd = zstd_compress(bytes))

# B-bit packing of the non-negative integers v, least significant bit
# first, across byte boundaries.
pack_bits <- function(v, bits) {
  b <- as.vector(vapply(as.double(v), function(x) (x %/% 2^(0:(bits - 1))) %% 2,
                        numeric(bits)))
  pad <- (-length(b)) %% 8
  packBits(as.integer(c(b, rep(0, pad))) == 1L, "raw")
}

# The stored integers of one variant: for unphased data an N x 2 matrix of
# P(11), P(12) times 2^B - 1, rounded so that their sum stays within it;
# phased data give an N x 2 matrix of the haplotypes' allele-1
# probabilities, likewise scaled.
bgen_stored <- function(probs, bits, phased) {
  d <- 2^bits - 1
  if (phased) return(round(probs * d))
  v1 <- round(probs[, 1] * d)
  v2 <- pmin(round(probs[, 2] * d), d - v1)
  cbind(v1, v2)
}

# Dosage of the second allele from the stored integers, as the reader must
# form it: one division of exact integers.
bgen_expected <- function(stored, bits, phased, missing = NULL) {
  d <- 2^bits - 1
  dose <- if (phased) (2 * d - stored[, 1] - stored[, 2]) / d
          else (stored[, 2] + 2 * (d - stored[, 1] - stored[, 2])) / d
  dose[missing] <- NA_real_
  dose
}

# One variant's genotype data in layout 2 (before compression).
layout2_data <- function(stored, bits, phased, missing = NULL, k = 2L,
                         ploidy = NULL, bits_field = bits) {
  n <- nrow(stored)
  if (is.null(ploidy)) ploidy <- rep(2L, n)
  pl <- ploidy
  pl[missing] <- pl[missing] + 128L
  stored[missing, ] <- 0
  c(le(n, 4), le(k, 2), as.raw(min(ploidy)), as.raw(max(ploidy)),
    as.raw(pl), as.raw(phased), as.raw(bits_field), pack_bits(t(stored), bits))
}

# Writes a BGEN file. 'variants' is a list with one element per variant,
# each a list of: stored (the integers of bgen_stored(), or for layout 1 an
# N x 3 matrix of the 16-bit values), id, rsid, chr, pos, alleles, and
# optionally bits, phased, missing (sample indices), k and ploidy (layout 2
# extras that make a variant not biallelic or not diploid), bits_field (the
# bits-per-probability byte written, when it should differ from bits),
# d_len (the inflated size stated) and 'data' (raw genotype data to use as
# they are). ids NULL writes no sample block.
# 'magic' and 'free' change the header for the malformed-file tests.
write_test_bgen <- function(path, n, variants, layout = 2L,
                            compression = "none", ids = NULL,
                            magic = charToRaw("bgen"), free = raw(0)) {
  comp_code <- match(compression, c("none", "zlib", "zstd")) - 1L
  flags <- comp_code + 4 * layout + if (!is.null(ids)) 2^31 else 0
  header_len <- 20 + length(free)
  header <- c(le(header_len, 4), le(length(variants), 4), le(n, 4), magic,
              free, le(flags, 4))
  samples <- raw(0)
  if (!is.null(ids)) {
    body <- unlist(lapply(ids, bgen_string))
    samples <- c(le(8 + length(body), 4), le(n, 4), body)
  }
  blocks <- lapply(variants, function(v) {
    alleles <- if (is.null(v$alleles)) c("A", "G") else v$alleles
    ident <- c(if (layout == 1L) le(n, 4), bgen_string(v$id),
               bgen_string(v$rsid), bgen_string(v$chr), le(v$pos, 4),
               if (layout == 2L) le(length(alleles), 2),
               unlist(lapply(alleles, bgen_string, size = 4L)))
    if (layout == 1L) {
      data <- if (!is.null(v$data)) v$data else le(t(v$stored), 2)
      geno <- if (compression == "none") data
              else { z <- compress(data, compression); c(le(length(z), 4), z) }
    } else {
      data <- if (!is.null(v$data)) v$data else
        layout2_data(v$stored, v$bits, isTRUE(v$phased), v$missing,
                     if (is.null(v$k)) 2L else v$k, v$ploidy,
                     if (is.null(v$bits_field)) v$bits else v$bits_field)
      geno <- if (compression == "none") c(le(length(data), 4), data)
              else {
                z <- compress(data, compression)
                d_len <- if (is.null(v$d_len)) length(data) else v$d_len
                c(le(length(z) + 4, 4), le(d_len, 4), z)
              }
    }
    c(ident, geno)
  })
  offset <- header_len + length(samples)
  writeBin(c(le(offset, 4), header, samples, unlist(blocks)), path)
  invisible(path)
}

# Random genotype probabilities for n samples: an n x 3 matrix whose rows
# sum to 1, a mix of near-certain calls and uncertain ones.
random_probs <- function(n) {
  p <- matrix(rgamma(3 * n, shape = 0.3), n, 3)
  p / rowSums(p)
}
