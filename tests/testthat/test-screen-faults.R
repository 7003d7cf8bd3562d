# Faults of cox_screen() found by trying it as a new user would: each of
# these failed before the screen was mended.

fault_data <- local({
  set.seed(12)
  n <- 60
  x <- matrix(rnorm(n * 5), n)
  list(x = x, time = round(rexp(n, 0.2), 1), status = rbinom(n, 1, 0.7))
})

test_that("a base model that cannot be fitted is named in the warning, with why", {
  d <- fault_data
  base <- cbind(ok = rnorm(60), huge = c(1e200, -1e200, rep(0, 58)))
  for (est in c(TRUE, FALSE)) {
    res <- warnings_of(cox_screen(d$x, d$time, d$status, base = base,
                                  estimates = est, progress = FALSE))
    expect_length(res$warnings, 1L)
    expect_match(res$warnings, paste0("^the base model could not be fitted: ",
                                      "its log partial likelihood is NaN"))
    expect_match(res$warnings, "base column 'huge' reaches 1e\\+200")
    expect_identical(res$value$statistic, rep(NA_real_, 5))
    expect_identical(res$value$reason,
                     rep("the base model could not be fitted", 5))
  }
})

test_that("the missing-value scan copies neither the candidates nor a block of them", {
  skip_if_not(capabilities("profmem"), "R built without memory profiling")
  d <- fault_data
  for (x in list(d$x, round(d$x * 10) + 0L)) {
    traced <- capture.output({
      tracemem(x)
      cox_screen(x, sort(d$time), d$status, progress = FALSE)
      untracemem(x)
    })
    expect_identical(grep("tracemem", traced, value = TRUE), character(0))
  }
})

test_that("the screen's own scan allocates a chunk, not the candidate matrix", {
  skip_if_not(capabilities("profmem"), "R built without memory profiling")
  set.seed(2)
  n <- 500
  x <- matrix(rnorm(n * 400), n)
  time <- sort(round(rexp(n), 2))
  status <- rbinom(n, 1, 0.7)
  f <- tempfile()
  on.exit(unlink(f))
  Rprofmem(f, threshold = 0.5 * 8 * length(x))
  cox_screen(x, time, status, chunk_size = 50, estimates = FALSE,
             progress = FALSE)
  Rprofmem(NULL)
  big <- if (file.exists(f)) readLines(f) else character(0)
  # No allocation of half the candidate matrix or more. Rprofmem also
  # reports every new page of small objects, whatever the threshold.
  big <- grep("^new page:", big, value = TRUE, invert = TRUE)
  expect_identical(big, character(0))
})

test_that("a column whose sum overflows leaves the rest of its chunk screened", {
  d <- fault_data
  x <- d$x
  x[1:2, 3] <- 1.7e308  # finite values whose column sum is infinite
  for (est in c(TRUE, FALSE)) {
    ref <- cox_screen(d$x[, -3], d$time, d$status, estimates = est,
                      progress = FALSE)
    r <- suppressWarnings(cox_screen(x, d$time, d$status, estimates = est,
                                     progress = FALSE))
    expect_identical(r$statistic[-3], ref$statistic, info = paste(est))
    if (est) expect_identical(r$coef[-3], ref$coef)
  }
  # The score screen's chunk too.
  ref <- cox_screen(d$x[, -3], d$time, d$status, test = "score",
                    progress = FALSE)
  r <- suppressWarnings(cox_screen(x, d$time, d$status, test = "score",
                                   progress = FALSE))
  expect_identical(r$score_z[-3], ref$score_z)
  expect_identical(r$statistic[-3], ref$statistic)
})

# Every carrier of a rare variant censored: the partial likelihood rises
# towards a limit as the coefficient runs off to minus infinity.
separated_data <- local({
  set.seed(19)
  n <- 200
  time <- round(rexp(n, 0.1), 2)
  status <- rbinom(n, 1, 0.6)
  g <- cbind(rare = 0, common = rbinom(n, 2, 0.3))
  g[which(status == 0)[1:5], "rare"] <- 1
  list(g = g, time = time, status = status, base = cbind(age = rnorm(n)))
})

test_that("an infinite estimate is flagged as cox_fit() flags it, not reported as converged", {
  d <- separated_data
  fit <- suppressWarnings(cox_fit(cbind(d$time, d$status) ~ d$g[, "rare"]))
  expect_true(all(fit$infinite))
  g_na <- d$g
  g_na[3, ] <- NA  # the same candidates through the path of missing values
  cases <- list(alone = list(g = d$g, base = NULL),
                added = list(g = d$g, base = d$base),
                omit = list(g = g_na, base = NULL))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    res <- warnings_of(cox_screen(cs$g, d$time, d$status, base = cs$base,
                                  progress = FALSE))
    r <- res$value
    expect_match(r$reason[1], "may be infinite", info = nm)
    expect_identical(c(r$coef[1], r$se[1], r$hr[1], r$wald_p[1]),
                     rep(NA_real_, 4), info = nm)
    # The likelihood-ratio statistic to the limit stays, marked by the
    # reason and by a warning that names the candidate.
    expect_true(is.finite(r$statistic[1]), info = nm)
    expect_true(any(grepl("1 candidate\\(s\\) whose coefficient may be infinite.*'rare'",
                          res$warnings)), info = nm)
    # The ordinary candidate beside it is untouched.
    expect_true(is.na(r$reason[2]) && is.finite(r$coef[2]), info = nm)
  }
})

test_that("out_file is named only on success, quotes names, and always has a header", {
  d <- fault_data
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  f <- file.path(dir, "out.tsv")
  writeLines("an earlier screen", f)
  # A reader that fails on its second chunk.
  failing <- function(cols) {
    if (cols[1] > 2) stop("the disk went away")
    d$x[, cols, drop = FALSE]
  }
  err <- tryCatch(cox_screen(failing, d$time, d$status, n_candidates = 5,
                             chunk_size = 2, out_file = f, progress = FALSE),
                  error = identity)
  expect_s3_class(err, "quolvin64_error")
  partial <- paste0(f, ".partial")
  expect_match(conditionMessage(err), "the disk went away", fixed = TRUE)
  expect_match(conditionMessage(err), partial, fixed = TRUE)
  expect_identical(readLines(f), "an earlier screen")
  expect_length(readLines(partial), 3L)  # header and the first chunk
  # Names with a tab, a quote or a newline read back as they were.
  odd <- c("a\tb", "say \"hi\"", "two\nlines", "plain", "back\\slash")
  for (ext in c(".tsv", ".tsv.gz")) {
    g <- paste0(f, ext)
    r <- cox_screen(d$x, d$time, d$status, names = odd, out_file = g,
                    chunk_size = 2, progress = FALSE)
    expect_false(file.exists(paste0(g, ".partial")))
    back <- utils::read.delim(g, stringsAsFactors = FALSE)
    expect_identical(back$candidate, odd, info = ext)
    expect_identical(back$statistic, r$statistic, info = ext)
  }
  # No candidates, or a base model that cannot be fitted: the header still.
  empty <- file.path(dir, "empty.tsv")
  cox_screen(d$x[, 0], d$time, d$status, out_file = empty, progress = FALSE)
  r <- cox_screen(d$x, d$time, d$status, progress = FALSE)
  expect_identical(strsplit(readLines(empty), "\t")[[1]],
                   setdiff(names(r), "p_adjusted"))
})

test_that("a base data frame with factor columns is expanded as model.matrix() would", {
  d <- fault_data
  set.seed(5)
  b <- data.frame(age = rnorm(60), site = factor(sample(c("a", "b", "c"), 60,
                                                        TRUE)),
                  arm = sample(c("x", "y"), 60, TRUE))
  mm <- model.matrix(~ ., b)[, -1]
  ref <- cox_screen(d$x, d$time, d$status, base = mm, progress = FALSE)
  r <- cox_screen(d$x, d$time, d$status, base = b, progress = FALSE)
  expect_identical(r$statistic, ref$statistic)
  expect_identical(attr(r, "base"), colnames(mm))
  b$site[4] <- NA
  expect_error(cox_screen(d$x, d$time, d$status, base = b, progress = FALSE),
               class = "quolvin64_bad_row")
})

test_that("progress = FALSE signals no progress, whether progressr is loaded or not", {
  d <- fault_data
  loadNamespace("progressr")
  count <- function(progress) {
    k <- 0L
    withCallingHandlers(
      cox_screen(d$x, d$time, d$status, chunk_size = 2, progress = progress),
      progression = function(p) k <<- k + 1L)
    k
  }
  expect_identical(count(FALSE), 0L)
})
