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
