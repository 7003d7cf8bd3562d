# Dosage candidates: missing values replaced by the observed mean, the
# counts freq, mac and missing_rate (against plink2 where it is installed),
# the filters min_maf, min_mac, max_missing and min_info, and subjects
# matched by family and individual id.

dosage_data <- local({
  set.seed(33)
  n <- 120
  g <- matrix(rbinom(n * 9, 2, 0.3), n)
  g[sample(n, 12), 2] <- NA        # missing rate 0.1
  g[sample(n, 3), 3] <- NA         # 0.025
  g[, 4] <- c(rep(1, 3), rep(0, n - 3))            # mac 3, maf 0.0125
  g[, 5] <- c(2, 2, rep(0, n - 2))                 # mac 4
  g[, 6] <- NA                                     # never observed
  g[, 7] <- c(1, rep(NA, n - 1))                   # a single value
  g[sample(n, 30), 8] <- NA
  base <- cbind(age = rnorm(n))
  time <- round(rexp(n, 0.1 * exp(0.5 * ifelse(is.na(g[, 1]), 0, g[, 1]) +
                                    0.3 * base[, 1])), 1)
  fam <- data.frame(fid = paste0("f", (seq_len(n) + 1) %/% 2),
                    iid = paste0("i", rep(1:2, length.out = n)),
                    father = 0, mother = 0, sex = 0, phenotype = -9)
  stem <- tempfile()
  quolvin64:::write_plink_bed(g, stem, fam = fam)
  list(g = g, time = time, status = rbinom(n, 1, 0.8), base = base,
       fam = fam, stem = stem, geno = plink_bed(stem))
})

dosage_screen <- function(x, ...) {
  d <- dosage_data
  suppressWarnings(cox_screen(x, d$time, d$status, progress = FALSE, ...))
}

test_that("missing = \"mean\" screens the observed mean in place of NA", {
  d <- dosage_data
  filled <- d$g
  for (j in seq_len(ncol(filled))) {
    miss <- is.na(filled[, j])
    if (any(miss) && !all(miss)) filled[miss, j] <- mean(filled[!miss, j])
  }
  for (estimates in c(TRUE, FALSE)) for (added in c(FALSE, TRUE)) {
    info <- paste("estimates", estimates, "added", added)
    base <- if (added) d$base
    r <- dosage_screen(d$geno, base = base, missing = "mean",
                       estimates = estimates, chunk_size = 4)
    ref <- dosage_screen(filled[, -6], base = base, estimates = estimates,
                         chunk_size = 4)
    fit <- c(1:5, 8)
    at <- match(fit, (1:9)[-6])
    expect_equal(r$statistic[fit], ref$statistic[at], tolerance = 1e-12,
                 info = info)
    expect_identical(r$n[fit], rep(120L, 6), info = info)
    expect_identical(r$n_imputed, c(0L, 12L, 3L, 0L, 0L, 0L, 119L, 30L, 0L),
                     info = info)
    expect_identical(r$reason[6:7], c("missing values",
                                      "fewer than 2 distinct values"),
                     info = info)
    if (estimates)
      expect_equal(r$coef[fit], ref$coef[at], tolerance = 1e-9, info = info)
  }
  # A chunk that is complete but for one imputed column: the same bits as
  # the screen of the filled matrix.
  r <- dosage_screen(select_variants(d$geno, 1:3), missing = "mean")
  expect_identical(r$statistic, dosage_screen(filled[, 1:3])$statistic)
  expect_identical(r$coef, dosage_screen(filled[, 1:3])$coef)
  # omit and mean agree where nothing is missing, and freq is observed.
  omit <- dosage_screen(d$geno)
  expect_identical(r$freq, omit$freq[1:3])
  expect_false("n_imputed" %in% names(omit))
})

test_that("a score screen has the counts and the log10_p of its score rows", {
  d <- dosage_data
  lr <- dosage_screen(d$geno)
  sc <- dosage_screen(d$geno, test = "score", refine = 0.5)
  expect_identical(sc$mac, lr$mac)
  expect_identical(sc$missing_rate, lr$missing_rate)
  expect_identical(sc$freq, lr$freq)
  scored <- which(sc$test == "score")
  expect_gt(length(scored), 0)
  expect_equal(sc$log10_p[scored], -log10(sc$score_p[scored]),
               tolerance = 1e-15)
  refined <- which(sc$test == "lr")
  expect_identical(sc$log10_p[refined], lr$log10_p[refined])
})

test_that("freq, mac and missing_rate count the screen's subjects", {
  d <- dosage_data
  keep <- sort(sample(120, 90))
  perm <- sample(keep)
  r <- suppressWarnings(cox_screen(d$geno, d$time[perm], d$status[perm],
                                   ids = d$fam[perm, c("fid", "iid")],
                                   progress = FALSE))
  g <- d$g[keep, ]
  obs <- colSums(!is.na(g))
  a1 <- colSums(g, na.rm = TRUE)
  expect_identical(r$missing_rate, (90 - obs) / 90)
  expect_equal(r$freq, ifelse(obs > 0, a1 / (2 * obs), NA), tolerance = 1e-15)
  expect_identical(r$mac, ifelse(obs > 0, pmin(a1, 2 * obs - a1), NA))
  plink2 <- Sys.which("plink2")
  skip_if(!nzchar(plink2), "plink2 is not installed")
  out <- tempfile()
  keep_file <- tempfile()
  on.exit(unlink(c(keep_file, Sys.glob(paste0(out, "*")))))
  utils::write.table(d$fam[keep, 1:2], keep_file, quote = FALSE,
                     row.names = FALSE, col.names = FALSE)
  status <- system2(plink2, c("--bfile", d$stem, "--keep", keep_file,
                              "--freq", "counts", "--missing",
                              "variant-only", "--out", out),
                    stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  cts <- utils::read.delim(paste0(out, ".acount"))
  vmiss <- utils::read.delim(paste0(out, ".vmiss"))
  seen <- cts$OBS_CT > 0
  expect_equal(r$freq[seen], (cts$ALT_CTS / cts$OBS_CT)[seen],
               tolerance = 1e-15)
  expect_identical(r$mac[seen], as.numeric(pmin(cts$ALT_CTS,
                                                cts$OBS_CT - cts$ALT_CTS))[seen])
  expect_equal(r$missing_rate, vmiss$F_MISS, tolerance = 1e-6)
  expect_identical(r$n[1:3], as.integer(cts$OBS_CT[1:3] / 2))
})

test_that("filtered candidates keep a row with their reason and no fit", {
  d <- dosage_data
  all <- dosage_screen(d$geno)
  cases <- list(
    # Column 6 has no frequency; column 7 one observed value, mac 1.
    list(list(min_maf = 0.0125), 6L, "filtered: maf < 0.0125"),
    list(list(min_maf = 0.013), c(4L, 6L), "filtered: maf < 0.013"),
    list(list(min_mac = 4), c(4L, 6L, 7L), "filtered: mac < 4"),
    list(list(min_mac = 4.5), 4:7, "filtered: mac < 4.5"),
    list(list(max_missing = 0.1), 6:8, "filtered: missing rate > 0.1"),
    list(list(max_missing = 0.05), c(2L, 6:8),
         "filtered: missing rate > 0.05"),
    list(list(max_missing = 0.05, min_mac = 5), c(2L, 4:8), ""))
  for (k in cases) {
    info <- deparse(k[[1]])
    r <- do.call(dosage_screen, c(list(d$geno), k[[1]]))
    out <- k[[2]]
    filtered <- grepl("^filtered: ", r$reason)
    expect_identical(which(filtered), out, info = info)
    if (nzchar(k[[3]]))
      expect_identical(unique(r$reason[out]), k[[3]], info = info)
    expect_true(all(is.na(r$statistic[out]) & is.na(r$coef[out]) &
                      is.na(r$n[out])), info = info)
    # The counts stay, and the others are screened as without the filter.
    expect_identical(r$freq, all$freq, info = info)
    expect_identical(r$statistic[!filtered], all$statistic[!filtered],
                     info = info)
  }
  f <- tempfile(fileext = ".tsv")
  on.exit(unlink(f))
  r <- dosage_screen(d$geno, max_missing = 0.05, min_mac = 5,
                     missing = "mean", chunk_size = 4, out_file = f)
  # out_file has the same rows, filtered ones and counts included.
  back <- utils::read.delim(f, stringsAsFactors = FALSE,
                            colClasses = c(chr = "character",
                                           reason = "character"))
  expect_identical(names(back), setdiff(names(r), "p_adjusted"))
  for (nm in c("reason", "freq", "mac", "missing_rate", "n_imputed", "n"))
    expect_equal(back[[nm]], r[[nm]], label = nm)
  expect_identical(r$reason[c(2, 4:8)],
                   c("filtered: missing rate > 0.05", "filtered: mac < 5",
                     "filtered: mac < 5", rep("filtered: missing rate > 0.05",
                                              3)))
  expect_output(print(summary(r)), "filtered: mac < 5: 2")
  # Filtered candidates are not warned about.
  expect_warning(cox_screen(select_variants(d$geno, 1:5), d$time, d$status,
                            min_mac = 5, progress = FALSE), NA)
})

# A dosage source with an info score per variant, as an imputed file has.
info_source <- function(g, info) {
  registerS3method("dim", "info_source", function(x) dim(x$g))
  registerS3method("[", "info_source", function(x, i, j, ..., drop = TRUE)
    x$g[, j, drop = FALSE])
  ns <- asNamespace("quolvin64")
  registerS3method("screen_source_info", "info_source", function(x, cols)
    data.frame(chr = "1", pos = cols, info = x$info[cols]), envir = ns)
  registerS3method("screen_source_dosage", "info_source", function(x) TRUE,
                   envir = ns)
  structure(list(g = g, info = info), class = "info_source")
}

test_that("min_info leaves out the variants of low or unknown info", {
  d <- dosage_data
  src <- info_source(d$g[, c(1, 3, 9)], c(0.95, 0.3, NA))
  for (cores in c(1, 2)) {
    if (cores > 1 && .Platform$OS.type == "windows") next
    r <- dosage_screen(src, min_info = 0.8, chunk_size = 1, cores = cores)
    expect_identical(r$reason, c(NA, "filtered: info < 0.8",
                                 "filtered: info < 0.8"))
    expect_identical(r$statistic[1], dosage_screen(d$g[, 1])$statistic)
  }
  expect_identical(dosage_screen(src, min_info = 0.3)$reason[2], NA_character_)
})

test_that("the filters say what is wrong with their arguments", {
  d <- dosage_data
  x <- d$geno
  m <- d$g
  cases <- list(
    list(quote(dosage_screen(x, min_maf = 0.6)), "min_maf", "from 0 to 0.5"),
    list(quote(dosage_screen(x, min_maf = NA)), "min_maf", "single number"),
    list(quote(dosage_screen(x, min_mac = -1)), "min_mac", ">= 0"),
    list(quote(dosage_screen(x, max_missing = c(0.1, 0.2))), "max_missing",
         "single number"),
    list(quote(dosage_screen(x, max_missing = "0.1")), "max_missing",
         "single number"),
    list(quote(dosage_screen(x, min_info = Inf)), "min_info",
         "single number"),
    list(quote(dosage_screen(m, min_maf = 0.01)), "min_maf",
         "does not hold any"),
    list(quote(dosage_screen(x, min_info = 0.5)), "min_info",
         "does not give \\(a BGEN file does\\)"),
    list(quote(dosage_screen(x, min_maf = 0.01, test = "score")), "min_maf",
         "not available with test = \"score\""),
    list(quote(dosage_screen(x, missing = "mean", test = "score")), "missing",
         "not available with test = \"score\""),
    list(quote(dosage_screen(x, missing = "impute")), "missing",
         "'missing' must be one of \"omit\", \"mean\", \"na\""))
  for (k in cases) {
    e <- expect_error(eval(k[[1]]), k[[3]], class = "quolvin64_error")
    expect_identical(e$argument, k[[2]], label = deparse(k[[1]]))
  }
})

test_that("subjects are matched by family and individual id", {
  d <- dosage_data
  # Every individual id occurs in 60 families: only the pair is unique.
  expect_true(anyDuplicated(d$fam$iid) > 0)
  perm <- sample(120, 100)
  ids <- data.frame(fid = d$fam$fid[perm], iid = d$fam$iid[perm])
  sel <- select_variants(d$geno, c(1, 9))
  ref <- suppressWarnings(cox_screen(d$g[perm, c(1, 9)], d$time[perm],
                                     d$status[perm], progress = FALSE))
  # By the names fid and iid in any order, else the first two columns.
  for (form in list(ids, ids[, c("iid", "fid")], as.matrix(ids),
                    stats::setNames(ids, c("family", "person")))) {
    rp <- suppressWarnings(cox_screen(sel, d$time[perm], d$status[perm],
                                      ids = form, progress = FALSE))
    expect_identical(rp$statistic, ref$statistic)
    g <- d$g[perm, c(1, 9)]
    expect_identical(rp$freq, colSums(g) / (2 * 100))
  }
  swapped <- ids
  swapped[1, ] <- ids[1, 2:1]
  cases <- list(
    list(data.frame(fid = "f1", iid = c("i1", "i3")),
         "'ids' has 2 rows but 'time' has 100"),
    list(swapped, "1 subject\\(s\\) of 'ids' are not samples of 'candidates': row 1"),
    list(ids[c(1, 1:99), ], "row 2 repeats family"),
    list(replace(ids, cbind(3, 2), NA), "row 3 has NA"),
    list(ids[-1, ], "'ids' has 99 rows but 'time' has 100"),
    list(unname(as.matrix(cbind(ids, x = 1))), "must have two columns.*not 3"))
  for (k in cases) {
    e <- expect_error(cox_screen(d$geno, d$time[perm], d$status[perm],
                                 ids = k[[1]], progress = FALSE), k[[2]],
                      class = "quolvin64_error")
    expect_identical(e$argument, "ids")
  }
  # Individual ids alone cannot tell these samples apart.
  expect_error(cox_screen(d$geno, d$time[1:2], c(1, 1), ids = c("i1", "i2"),
                          progress = FALSE), "'i1' more than once")
  # A source without family ids.
  m <- d$g
  rownames(m) <- d$fam$iid
  e <- expect_error(cox_screen(m, d$time[perm], d$status[perm], ids = ids,
                               progress = FALSE), "no family ids")
  expect_identical(e$argument, "ids")
})
