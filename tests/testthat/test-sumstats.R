# Results for the next tool: log10_p without underflow, write_sumstats() in
# METAL's and LocusZoom's columns and as the result's table, and the plots
# on the -log10 p scale.

# A PLINK fixture of 300 subjects and 8 variants over chromosomes listed
# out of order, with two alleles of their own per variant, a monomorphic
# variant (no statistic) and a variant with a strong effect; 'flip' writes
# the same variants with the other allele counted.
sumstats_data <- local({
  set.seed(20)
  n <- 300
  g <- matrix(rbinom(n * 8, 2, 0.35), n)
  g[, 5] <- 0
  g[sample(n * 8, 40)] <- NA
  lp <- 0.9 * ifelse(is.na(g[, 2]), 0, g[, 2])
  time <- round(rexp(n, 0.05 * exp(lp)), 2)
  bim <- data.frame(chr = c("2", "10", "1", "X", "1", "2", "10", "1"),
                    id = paste0("rs", 1:8), cm = 0,
                    pos = c(500, 20, 900, 10, 100, 300, 5, 400),
                    a1 = c("A", "C", "G", "T", "A", "C", "G", "T"),
                    a2 = c("G", "T", "A", "C", "T", "A", "C", "G"))
  write <- function(geno, bim) {
    stem <- tempfile()
    quolvin64:::write_plink_bed(geno, stem, bim = bim)
    plink_bed(stem)
  }
  flipped <- bim
  flipped[c("a1", "a2")] <- bim[c("a2", "a1")]
  list(g = g, time = time, status = rbinom(n, 1, 0.8), bim = bim,
       geno = write(g, bim), flip = write(2 - g, flipped))
})

sumstats_screen <- function(geno, ...) {
  d <- sumstats_data
  suppressWarnings(cox_screen(geno, d$time, d$status, progress = FALSE, ...))
}

read_back <- function(f)
  utils::read.delim(f, stringsAsFactors = FALSE, check.names = FALSE,
                    colClasses = "character")

test_that("log10_p has a value where the p-value underflows", {
  set.seed(2)
  n <- 3000
  g <- matrix(rbinom(n * 3, 2, 0.4), n)
  r <- cox_screen(g, rexp(n, exp(2.2 * g[, 1])), rep(1, n), progress = FALSE)
  expect_identical(r$p_value[1], 0)
  expect_gt(r$statistic[1], 1500)
  # P(chi2_1 > s) = 2 (1 - pnorm(sqrt(s))), by the Mills ratio series.
  z <- sqrt(r$statistic[1])
  ref <- -(log(2) + dnorm(z, log = TRUE) - log(z) +
             log1p(-1 / z^2 + 3 / z^4 - 15 / z^6)) / log(10)
  expect_equal(r$log10_p[1], ref, tolerance = 1e-12)
  expect_equal(r$log10_p[2:3], -log10(r$p_value[2:3]), tolerance = 1e-14)
  # The METAL p-value of the underflowing row is the decimal of log10_p.
  p <- quolvin64:::sumstats_p_text(r$statistic)
  expect_match(p[1], "^[1-9][.][0-9]{6}e-[0-9]+$")
  parts <- as.numeric(strsplit(p[1], "e", fixed = TRUE)[[1]])
  expect_equal(-(log10(parts[1]) + parts[2]), ref, tolerance = 1e-6)
  expect_identical(as.numeric(p[2:3]), r$p_value[2:3])
  # p = 1 is written as 0, not -0.
  expect_identical(sprintf("%.17g", quolvin64:::screen_log10_p(0)), "0")
  # NA where there is no statistic.
  r0 <- suppressWarnings(cox_screen(cbind(g, 0), rexp(n), rep(1, n),
                                    progress = FALSE))
  expect_identical(r0$log10_p[4], NA_real_)
})

test_that("METAL rows give the effect of the counted allele, either way", {
  d <- sumstats_data
  r <- sumstats_screen(d$geno)
  rf <- sumstats_screen(d$flip)
  f <- tempfile(fileext = ".tsv")
  ff <- tempfile(fileext = ".tsv")
  on.exit(unlink(c(f, ff)))
  expect_identical(write_sumstats(r, f, "metal"), 7L)
  expect_false(file.exists(paste0(f, ".partial")))
  write_sumstats(rf, ff, "metal")
  m <- read_back(f)
  mf <- read_back(ff)
  expect_identical(names(m), c("MARKER", "CHR", "POS", "ALLELE1", "ALLELE2",
                               "FREQ1", "EFFECT", "STDERR", "PVALUE", "N"))
  # The monomorphic rs5 has no estimate and no row.
  expect_identical(m$MARKER, paste0("rs", c(1:4, 6:8)))
  fit <- !is.na(r$statistic)
  expect_identical(as.numeric(m$EFFECT), r$coef[fit])
  expect_identical(as.numeric(m$STDERR), r$se[fit])
  expect_identical(as.numeric(m$PVALUE), r$p_value[fit])
  expect_identical(as.integer(m$N), r$n[fit])
  # ALLELE1 is the allele the dosages count (.bim column 5), FREQ1 its
  # frequency among the subjects used.
  expect_identical(m$ALLELE1, d$bim$a1[fit])
  expect_identical(m$ALLELE2, d$bim$a2[fit])
  freq <- colSums(d$g, na.rm = TRUE) / (2 * colSums(!is.na(d$g)))
  expect_equal(as.numeric(m$FREQ1), freq[fit], tolerance = 1e-15)
  # The same variants with the other allele counted: the same alleles and
  # effects once the rows are aligned on ALLELE1.
  expect_identical(mf$ALLELE1, m$ALLELE2)
  expect_equal(as.numeric(mf$EFFECT), -as.numeric(m$EFFECT), tolerance = 1e-8)
  expect_equal(as.numeric(mf$FREQ1), 1 - as.numeric(m$FREQ1),
               tolerance = 1e-14)
  expect_equal(as.numeric(mf$STDERR), as.numeric(m$STDERR), tolerance = 1e-8)
  # A source that counts a2 has a2 as ALLELE1 (and as LocusZoom's alt).
  attr(r, "counted") <- "a2"
  write_sumstats(r, f, "metal")
  expect_identical(read_back(f)$ALLELE1, d$bim$a2[fit])
  write_sumstats(r, f, "locuszoom")
  expect_identical(read_back(f)$alt, d$bim$a2[c(8, 3, 6, 1, 7, 2, 4)])
})

test_that("LocusZoom rows are sorted by chromosome and position, alt counted", {
  d <- sumstats_data
  r <- sumstats_screen(d$geno)
  f <- tempfile(fileext = ".tsv.gz")
  on.exit(unlink(f))
  write_sumstats(r, f, "locuszoom")
  expect_identical(readBin(f, "raw", 2L), as.raw(c(0x1f, 0x8b)))
  lz <- read_back(f)
  expect_identical(names(lz), c("#chrom", "pos", "ref", "alt",
                                "neg_log_pvalue", "beta", "stderr_beta",
                                "alt_allele_freq"))
  # chr 1: rs8 (400), rs3 (900); 2: rs6 (300), rs1 (500); 10: rs7, rs2; X
  want <- paste0("rs", c(8, 3, 6, 1, 7, 2, 4))
  at <- match(want, r$candidate)
  expect_identical(lz$`#chrom`, c("1", "1", "2", "2", "10", "10", "X"))
  expect_identical(as.numeric(lz$pos), c(400, 900, 300, 500, 5, 20, 10))
  expect_identical(lz$alt, d$bim$a1[at])
  expect_identical(lz$ref, d$bim$a2[at])
  expect_identical(as.numeric(lz$neg_log_pvalue), r$log10_p[at])
  expect_identical(as.numeric(lz$beta), r$coef[at])
  expect_identical(as.numeric(lz$alt_allele_freq), r$freq[at])
})

test_that("tsv is the whole result, read back to the same values", {
  d <- sumstats_data
  r <- sumstats_screen(d$geno, missing = "omit")
  f <- tempfile(fileext = ".tsv")
  on.exit(unlink(f))
  expect_identical(write_sumstats(r, f, "tsv"), 8L)
  back <- utils::read.delim(f, stringsAsFactors = FALSE,
                            colClasses = c(chr = "character", pos = "numeric", mac = "numeric",
                                           reason = "character"))
  expect_identical(names(back), names(r))
  df <- as.data.frame(r)
  for (nm in names(back)) expect_identical(back[[nm]], df[[nm]], label = nm)
})

test_that("write_sumstats says what is wrong with its arguments", {
  d <- sumstats_data
  r <- sumstats_screen(d$geno)
  plain <- cox_screen(d$g[, 1:3], d$time, d$status, progress = FALSE)
  bare <- sumstats_screen(d$geno, estimates = FALSE)
  same_names <- r
  same_names$candidate[c(2, 6)] <- "."
  f <- tempfile()
  cases <- list(
    list(quote(write_sumstats(as.data.frame(r), f)), "scr",
         "'scr' must be a result of cox_screen\\(\\)"),
    list(quote(write_sumstats(r, c(f, f))), "file", "single file name"),
    list(quote(write_sumstats(r, NA_character_)), "file", "single file name"),
    list(quote(write_sumstats(r, f, "plink")), "format",
         "'format' must be one of \"metal\", \"locuszoom\", \"tsv\""),
    list(quote(write_sumstats(plain, f, "metal")), "scr",
         "needs the columns 'chr', 'pos', 'a1', 'a2'.*dosage source"),
    list(quote(write_sumstats(bare, f, "metal")), "scr",
         "needs the columns 'coef', 'se'.*estimates = TRUE"),
    list(quote(write_sumstats(same_names, f, "metal")), "scr",
         "candidate '[.]' more than once"))
  for (k in cases) {
    e <- expect_error(eval(k[[1]]), k[[3]], class = "quolvin64_error")
    expect_identical(e$argument, k[[2]])
  }
  expect_false(file.exists(f))
  # LocusZoom takes the p-values alone.
  on.exit(unlink(f))
  write_sumstats(bare, f, "locuszoom")
  expect_identical(names(read_back(f)),
                   c("#chrom", "pos", "ref", "alt", "neg_log_pvalue",
                     "alt_allele_freq"))
})

# The calls of the graphics primitives recorded while 'expr' draws, each
# as its name and arguments.
drawn <- function(expr) {
  pdf(NULL)
  on.exit(dev.off())
  dev.control("enable")
  force(expr)
  lapply(recordPlot()[[1]], function(e)
    list(name = e[[2]][[1]]$name, args = e[[2]][-1]))
}

test_that("the Manhattan plot has the genome-wide line, the QQ plot a band", {
  d <- sumstats_data
  r <- sumstats_screen(d$geno)
  calls <- drawn(plot(r))
  lines <- Filter(function(k) k$name == "C_abline", calls)
  expect_true(any(vapply(lines, function(k) isTRUE(all.equal(
    k$args[[3]], -log10(5e-8))), TRUE)))
  calls <- drawn(plot(r, genome_wide = 1e-3))
  lines <- Filter(function(k) k$name == "C_abline", calls)
  expect_true(any(vapply(lines, function(k) isTRUE(all.equal(
    k$args[[3]], 3)), TRUE)))
  # QQ: observed -log10 p against -log10 of the expected uniform
  # quantiles, inside the band of the Beta order statistics.
  calls <- drawn(plot(r, type = "qq"))
  pts <- Filter(function(k) k$name == "C_plotXY", calls)
  xy <- pts[[length(pts)]]$args[[1]]
  m <- sum(!is.na(r$statistic))
  expect_equal(xy$x, -log10(ppoints(m)))
  expect_identical(xy$y, sort(r$log10_p, decreasing = TRUE))
  band <- Filter(function(k) k$name == "C_polygon", calls)[[1]]$args
  k <- seq_len(m)
  expect_equal(band[[2]][1:m], -log10(qbeta(0.025, k, m - k + 1)))
  expect_equal(band[[2]][2 * m + 1 - k], -log10(qbeta(0.975, k, m - k + 1)))
  e <- expect_error(plot(r, genome_wide = 2), class = "quolvin64_error")
  expect_identical(e$argument, "genome_wide")
})
