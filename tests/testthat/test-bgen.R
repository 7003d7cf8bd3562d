# BGEN input against files written byte by byte by the test writer
# (helper-bgen-writer.R) and, where Debian's plink2 is installed, against
# plink2's own BGEN export checked with its text export of the dosages.

bgen_tmp <- function() tempfile(fileext = ".bgen")

one_variant <- function(stored, ...) list(list(stored = stored, id = "v1",
                                               rsid = "rs1", chr = "1",
                                               pos = 10, ...))

test_that("layout 2 dosages are the stored probabilities, rounded once", {
  set.seed(20)
  n <- 11
  cases <- expand.grid(bits = c(1, 3, 8, 16, 23, 32),
                       compression = c("none", "zlib", "zstd"),
                       phased = c(FALSE, TRUE), stringsAsFactors = FALSE)
  for (r in seq_len(nrow(cases))) {
    cs <- cases[r, ]
    info <- paste(cs$bits, cs$compression, cs$phased)
    p <- if (cs$phased) matrix(runif(2 * n), n, 2) else random_probs(n)[, 1:2]
    stored <- bgen_stored(p, cs$bits, cs$phased)
    miss <- c(2, n)
    f <- bgen_tmp()
    write_test_bgen(f, n, one_variant(stored, bits = cs$bits,
                                      phased = cs$phased, missing = miss),
                    compression = cs$compression)
    x <- bgen_file(f)
    want <- bgen_expected(stored, cs$bits, cs$phased, miss)
    expect_identical(unname(x[, 1]), want, info = info)
    # Samples picked in another order, with a repeat.
    rows <- c(n, 5, 1, 5)
    expect_identical(unname(x[rows, 1]), want[rows], info = info)
    unlink(f)
  }
})

test_that("layout 1 dosages come from the three 16-bit probabilities", {
  set.seed(21)
  n <- 9
  p <- random_probs(n)
  stored <- round(p * 32768)
  stored[4, ] <- 0  # missing
  for (compression in c("none", "zlib")) {
    f <- bgen_tmp()
    write_test_bgen(f, n, one_variant(stored), layout = 1L,
                    compression = compression, ids = paste0("s", 1:n))
    x <- bgen_file(f)
    want <- (stored[, 2] + 2 * stored[, 3]) / 32768
    want[4] <- NA
    expect_identical(unname(x[, 1]), want, info = compression)
    expect_identical(x$sample_ids, paste0("s", 1:n))
    unlink(f)
  }
})

test_that("variants that are not biallelic and diploid read as NA with a reason", {
  set.seed(22)
  n <- 40
  stored <- bgen_stored(random_probs(n)[, 1:2], 8, FALSE)
  haploid <- rep(2L, n)
  haploid[3] <- 1L
  vars <- list(
    list(stored = stored, id = "ok", rsid = "rs1", chr = "1", pos = 1, bits = 8),
    list(stored = stored, id = "tri", rsid = "rs2", chr = "1", pos = 2,
         bits = 8, k = 3L, alleles = c("A", "C", "T")),
    list(stored = stored, id = "hap", rsid = "rs3", chr = "1", pos = 3,
         bits = 8, ploidy = haploid))
  f <- bgen_tmp()
  write_test_bgen(f, n, vars, compression = "zlib",
                  ids = sprintf("id%02d", 1:n))
  x <- bgen_file(f)
  d <- x[, 1:3]
  expect_true(all(is.na(d[, 2:3])))
  expect_identical(attr(d, "reasons"),
                   c(NA, "not a biallelic diploid variant",
                     "not a biallelic diploid variant"))
  time <- seq_len(n) + 0.5
  status <- rep(c(1L, 0L), n / 2)
  scr <- suppressWarnings(cox_screen(x, time, status, ids = x$sample_ids,
                                     progress = FALSE))
  expect_identical(scr$reason[2:3], rep("not a biallelic diploid variant", 2))
  expect_true(all(is.na(scr$statistic[2:3])))
  expect_true(is.finite(scr$statistic[1]))
  for (refine in c(1e-3, 1)) {
    sc <- suppressWarnings(cox_screen(x, time, status, ids = x$sample_ids,
                                      test = "score", refine = refine,
                                      progress = FALSE))
    expect_identical(sc$reason[2:3],
                     rep("not a biallelic diploid variant", 2))
    expect_true(is.finite(sc$score_z[1]))
  }
})

test_that("a BGEN screen is the in-memory screen, with the file's annotation", {
  set.seed(23)
  n <- 60
  m <- 12
  stored <- lapply(seq_len(m), function(j)
    bgen_stored(random_probs(n)[, 1:2], 8, FALSE))
  miss <- lapply(seq_len(m), function(j) if (j %% 3 == 0) sample(n, 2))
  vars <- lapply(seq_len(m), function(j)
    list(stored = stored[[j]], id = paste0("var", j), rsid = paste0("rs", j),
         chr = if (j <= 6) "3" else "X", pos = 1000 * j, bits = 8,
         missing = miss[[j]], alleles = c("C", if (j %% 2) "T" else "G")))
  ids <- sprintf("p%03d", sample(n))
  f <- bgen_tmp()
  write_test_bgen(f, n, vars, compression = "zstd", ids = ids)
  x <- bgen_file(f)
  g <- vapply(seq_len(m), function(j)
    bgen_expected(stored[[j]], 8, FALSE, miss[[j]]), numeric(n))
  dimnames(g) <- list(ids, paste0("var", seq_len(m)))
  # Subjects in another order than the file's samples, some not used.
  subj <- sample(ids, 50)
  time <- rexp(50)
  status <- rbinom(50, 1, 0.7)
  base <- data.frame(age = rnorm(50))
  for (estimates in c(FALSE, TRUE)) {
    got <- cox_screen(x, time, status, base = base, ids = subj,
                      estimates = estimates, progress = FALSE, chunk_size = 5)
    want <- cox_screen(g, time, status, base = base, ids = subj,
                       estimates = estimates, progress = FALSE, chunk_size = 5)
    expect_identical(got$statistic, want$statistic)
    expect_identical(got$candidate, paste0("var", seq_len(m)))
    if (estimates) expect_identical(got$coef, want$coef)
    expect_identical(got$chr, rep(c("3", "X"), each = 6))
    expect_identical(got$pos, 1000 * seq_len(m))
    expect_identical(got$a2, ifelse(seq_len(m) %% 2 == 1, "T", "G"))
  }
  # The dosage counts a2: the result says so, and freq is a2's frequency
  # among the screen's subjects.
  expect_identical(attr(got, "counted"), "a2")
  expect_match(paste(capture.output(print(got)), collapse = "\n"),
               "per copy of allele a2")
  gs <- g[subj, ]
  expect_equal(got$freq, unname(colMeans(gs, na.rm = TRUE) / 2))
  # min_info filters on the info scores decoded from the probabilities.
  info <- bgen_variants(x, stats = TRUE)$info
  cut <- sort(info)[4]
  flt <- cox_screen(x, time, status, ids = subj, min_info = cut,
                    progress = FALSE)
  out <- info < cut
  expect_true(all(grepl("^filtered: ", flt$reason[out])))
  expect_true(all(is.na(flt$statistic[out])))
  expect_true(all(is.finite(flt$statistic[!out])))
})

test_that("the annotation gives frequency, minor allele count and information", {
  set.seed(24)
  n <- 30
  stored <- bgen_stored(random_probs(n)[, 1:2], 16, FALSE)
  mono <- cbind(rep(0, n), rep(0, n))  # every sample homozygous second
  f <- bgen_tmp()
  write_test_bgen(f, n, list(
    list(stored = stored, id = "a", rsid = "rsa", chr = "7", pos = 5,
         bits = 16, missing = 1:3),
    list(stored = mono, id = "", rsid = "rsb", chr = "7", pos = 6, bits = 16)),
    compression = "zlib")
  x <- bgen_file(f)
  v <- bgen_variants(x, stats = TRUE)
  expect_identical(v$id, c("a", ""))
  expect_identical(dimnames(x)[[2]], c("a", "rsb"))
  d <- 2^16 - 1
  keep <- -(1:3)
  g <- bgen_expected(stored, 16, FALSE)[keep]
  p12 <- stored[keep, 2] / d
  p22 <- (d - stored[keep, 1] - stored[keep, 2]) / d
  f1 <- sum(g) / (2 * 27)
  expect_equal(v$freq[1], f1, tolerance = 1e-14)
  expect_equal(v$mac[1], min(sum(g), 54 - sum(g)), tolerance = 1e-12)
  expect_equal(v$info[1],
               1 - sum(p12 + 4 * p22 - g^2) / (2 * 27 * f1 * (1 - f1)),
               tolerance = 1e-12)
  expect_identical(c(v$freq[2], v$mac[2], v$info[2]), c(1, 0, 1))
})

test_that("sample ids come from an Oxford .sample file when one is given", {
  n <- 4
  stored <- bgen_stored(random_probs(n)[, 1:2], 8, FALSE)
  f <- bgen_tmp()
  write_test_bgen(f, n, one_variant(stored, bits = 8), ids = paste0("b", 1:n))
  s <- tempfile(fileext = ".sample")
  writeLines(c("ID_1 ID_2 missing", "0 0 0", paste0("f", 1:n, " i", 1:n, " 0")), s)
  expect_identical(bgen_file(f, sample = s)$sample_ids, paste0("i", 1:n))
  expect_identical(bgen_file(f)$sample_ids, paste0("b", 1:n))
  writeLines(c("ID_1 ID_2 missing", "0 0 0", "f1 i1 0"), s)
  expect_error(bgen_file(f, sample = s), "lists 1 samples but the BGEN file has 4",
               class = "quolvin64_bgen_error")
})

test_that("only the blocks asked for are decoded", {
  n <- 8
  stored <- bgen_stored(random_probs(n)[, 1:2], 8, FALSE)
  vars <- lapply(1:3, function(j) list(stored = stored, id = paste0("v", j),
                                       rsid = "", chr = "1", pos = j, bits = 8))
  f <- bgen_tmp()
  write_test_bgen(f, n, vars)
  x <- bgen_file(f)
  # Overwrite variant 2's bits-per-probability byte in place (same size).
  at <- x$variants$geno[2] + 4 + 9 + n
  bytes <- readBin(f, "raw", file.size(f))
  bytes[at + 1] <- as.raw(0)
  writeBin(bytes, f)
  expect_identical(unname(x[, c(1, 3)]),
                   cbind(bgen_expected(stored, 8, FALSE),
                         bgen_expected(stored, 8, FALSE)))
  err <- tryCatch(x[, 2], error = identity)
  expect_s3_class(err, "quolvin64_bgen_error")
  expect_identical(err$variant, 2)
  expect_match(conditionMessage(err), "at variant 2: .*0 bits")
})

test_that("every malformed file is a classed error naming the file and variant", {
  n <- 5
  stored <- bgen_stored(random_probs(n)[, 1:2], 8, FALSE)
  good <- one_variant(stored, bits = 8)
  write_case <- function(f, kind) {
    switch(kind,
      magic = write_test_bgen(f, n, good, magic = charToRaw("bgex")),
      truncated = {
        write_test_bgen(f, n, good)
        b <- readBin(f, "raw", file.size(f))
        writeBin(b[seq_len(length(b) - 3)], f)
      },
      size = write_test_bgen(f, n, list(c(good[[1]], d_len = 200)),
                             compression = "zlib"),
      bits0 = write_test_bgen(f, n, list(c(good[[1]], bits_field = 0))),
      bits33 = write_test_bgen(f, n, list(c(good[[1]], bits_field = 33))),
      sum = write_test_bgen(f, n, list(c(good[[1]][-1],
                                         list(stored = cbind(rep(200, n),
                                                             rep(100, n)))))),
      layout = {
        write_test_bgen(f, n, good)
        b <- readBin(f, "raw", file.size(f))
        b[21] <- as.raw(3 * 4)  # layout 3 in the flags
        writeBin(b, f)
      },
      zstd1 = {
        write_test_bgen(f, n, one_variant(round(random_probs(n) * 32768)),
                        layout = 1L)
        b <- readBin(f, "raw", file.size(f))
        b[21] <- as.raw(2 + 4)  # zstd with layout 1
        writeBin(b, f)
      },
      samples = {
        write_test_bgen(f, n, good, ids = paste0("s", 1:n))
        b <- readBin(f, "raw", file.size(f))
        b[29] <- as.raw(n + 1)  # the sample block's N
        writeBin(b, f)
      })
  }
  cases <- list(magic = list(NA_real_, "magic"), truncated = list(1, "past the end"),
                size = list(1, "inflate to 25 bytes, not the 200"),
                bits0 = list(1, "0 bits"), bits33 = list(1, "33 bits"),
                sum = list(1, "sum to more than 1"),
                layout = list(NA_real_, "layout is 3"),
                zstd1 = list(NA_real_, "compression code 2"),
                samples = list(NA_real_, "sample identifier block is for 6"))
  for (kind in names(cases)) {
    f <- bgen_tmp()
    write_case(f, kind)
    err <- tryCatch({
      x <- bgen_file(f)
      x[, 1]
    }, error = identity)
    expect_s3_class(err, "quolvin64_bgen_error")
    expect_identical(err$file, normalizePath(f), info = kind)
    expect_identical(err$variant, cases[[kind]][[1]], info = kind)
    expect_match(conditionMessage(err), cases[[kind]][[2]], info = kind)
    expect_match(conditionMessage(err), basename(f), fixed = TRUE, info = kind)
    unlink(f)
  }
  expect_error(bgen_file(tempfile()), "does not exist",
               class = "quolvin64_bgen_error")
  expect_error(bgen_file(c("a", "b")), class = "quolvin64_error")
})

test_that("plink2's BGEN exports read as its own dosage export", {
  plink2 <- Sys.which("plink2")
  skip_if(!nzchar(plink2), "plink2 is not installed")
  set.seed(25)
  n <- 37
  m <- 9
  g <- matrix(sample(c(0, 1, 2, NA), n * m, TRUE, c(.4, .3, .2, .1)), n, m)
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  stem <- file.path(dir, "g")
  quolvin64:::write_plink_bed(g, stem)
  run <- function(...) system2(plink2, c("--bfile", stem, ...),
                               stdout = FALSE, stderr = FALSE)
  run("--export", "A", "--out", file.path(dir, "raw"))
  raw <- utils::read.table(file.path(dir, "raw.raw"), header = TRUE)
  counted <- sub("^.*_", "", names(raw)[-(1:6)])
  for (format in c("bgen-1.2", "bgen-1.3")) {
    out <- file.path(dir, format)
    run("--export", format, "--out", out)
    x <- bgen_file(paste0(out, ".bgen"))
    v <- bgen_variants(x)
    d <- unname(x[, ])
    ref <- as.matrix(raw[, -(1:6)])
    # The text export counts the allele named in its column header.
    flip <- counted == v$a1
    ref[, flip] <- 2 - ref[, flip]
    expect_equal(d, unname(ref), tolerance = 1e-4, info = format)
    expect_identical(is.na(d), unname(is.na(ref)), info = format)
    xs <- bgen_file(paste0(out, ".bgen"), sample = paste0(out, ".sample"))
    expect_identical(xs$sample_ids, raw$IID)
  }
})

# One 8-bit layout 2 variant's genotype data, bytes written directly (the
# general writer packs bit by bit, slowly for many samples).
layout2_bytes <- function(stored, phased, missing) {
  n <- nrow(stored)
  ploidy <- rep(2L, n)
  ploidy[missing] <- 130L
  stored[missing, ] <- 0
  c(le(n, 4), le(2, 2), as.raw(2), as.raw(2), as.raw(ploidy), as.raw(phased),
    as.raw(8), as.raw(as.vector(t(stored))))
}

# count, dosage sum and variance sum of the observed samples, accumulated
# one sample at a time in file order, and the annotation's statistics
# from them, as written in bgen_stats().
stats_by_hand <- function(stored, phased, missing) {
  obs <- setdiff(seq_len(nrow(stored)), missing)
  cnt <- 0; dsum <- 0; vsum <- 0
  for (s in obs) {
    v1 <- stored[s, 1]; v2 <- stored[s, 2]
    if (phased) {
      dose <- (510 - v1 - v2) / 255
      var <- ((255 - v1) * v1 + (255 - v2) * v2) / (255 * 255)
    } else {
      hom <- 255 - v1 - v2
      dose <- (v2 + 2 * hom) / 255
      var <- (v2 + 4 * hom) / 255 - dose * dose
    }
    cnt <- cnt + 1; dsum <- dsum + dose; vsum <- vsum + var
  }
  f <- dsum / (2 * cnt)
  data.frame(freq = f, mac = pmin(dsum, 2 * cnt - dsum),
             info = ifelse(f > 0 & f < 1, 1 - vsum / (2 * cnt * f * (1 - f)), 1))
}

test_that("every pair of 8-bit probabilities reads as its quotient, rounded once", {
  # All 65,536 byte pairs phased; the 32,896 pairs that sum to at most 255
  # unphased (repeated to the same count of samples), one file per
  # compression, both variants read in one pass.
  pairs <- as.matrix(expand.grid(v1 = 0:255, v2 = 0:255))
  dimnames(pairs) <- NULL
  n <- nrow(pairs)
  unphased <- pairs[rowSums(pairs) <= 255, ]
  unphased <- unphased[rep_len(seq_len(nrow(unphased)), n), ]
  set.seed(26)
  miss <- sample(n, 40)
  stored <- list(unphased, pairs)
  phased <- c(FALSE, TRUE)
  want <- cbind(bgen_expected(unphased, 8, FALSE, miss),
                bgen_expected(pairs, 8, TRUE, miss))
  stats <- rbind(stats_by_hand(unphased, FALSE, miss),
                 stats_by_hand(pairs, TRUE, miss))
  rows <- c(sample(n, 5000), miss[1:3], 17, 17)
  for (compression in c("none", "zlib", "zstd")) {
    vars <- lapply(1:2, function(j)
      list(data = layout2_bytes(stored[[j]], phased[j], miss),
           id = paste0("v", j), rsid = "", chr = "1", pos = j))
    f <- bgen_tmp()
    write_test_bgen(f, n, vars, compression = compression)
    x <- bgen_file(f)
    expect_identical(unname(x[, 1:2]), want, info = compression)
    expect_identical(unname(x[rows, 1:2]), want[rows, ], info = compression)
    expect_identical(bgen_variants(x, stats = TRUE)[, c("freq", "mac", "info")],
                     stats, info = compression)
    unlink(f)
  }
})

test_that("damaged zlib and zstd blocks after a good one are classed errors", {
  set.seed(27)
  n <- 5
  stored <- bgen_stored(random_probs(n)[, 1:2], 8, FALSE)
  good <- lapply(1:3, function(j) list(stored = stored, id = paste0("v", j),
                                       rsid = "", chr = "1", pos = j, bits = 8))
  # Overwrites the last byte of variant 2's compressed stream: the zlib
  # stream's checksum, or the zstd frame's.
  last_byte <- function(f) {
    x <- bgen_file(f)
    at <- x$variants$geno[2] + x$variants$geno_len[2]
    b <- readBin(f, "raw", file.size(f))
    b[at] <- xor(b[at], as.raw(0xff))
    writeBin(b, f)
  }
  cases <- list(
    list("zlib", "short", "inflate to more than the 24 bytes stated"),
    list("zlib", "checksum", "zlib data of the genotypes are corrupt"),
    list("zstd", "checksum", "zstd data of the genotypes are corrupt"))
  for (cs in cases) {
    info <- paste(cs[[1]], cs[[2]])
    vars <- good
    # 25 bytes of genotype data stated as 24.
    if (cs[[2]] == "short") vars[[2]]$d_len <- 24
    f <- bgen_tmp()
    write_test_bgen(f, n, vars, compression = cs[[1]])
    if (cs[[2]] == "checksum") last_byte(f)
    x <- bgen_file(f)
    err <- tryCatch(x[, 1:3], error = identity)
    expect_s3_class(err, "quolvin64_bgen_error")
    expect_identical(err$variant, 2, info = info)
    expect_match(conditionMessage(err), cs[[3]], info = info)
    # The blocks around it read in one pass.
    want <- bgen_expected(stored, 8, FALSE)
    expect_identical(unname(x[, c(1, 3)]), unname(cbind(want, want)), info = info)
    unlink(f)
  }
})
