# The chunk loops of the host library give the results of the R loops they
# replace (helper-screen-r-path.R), bit for bit: both modes, with and
# without estimates, dosage frequencies, and every reason a candidate with
# missing values can get.

host_chunk_case <- function(seed, n = 120, k = 16) {
  set.seed(seed)
  time <- round(rexp(n, 0.2), 1)
  status <- rbinom(n, 1, 0.6)
  x <- matrix(sample(0:2, n * k, TRUE), n, k) + 0
  x[sample(length(x), 0.03 * length(x))] <- NA
  x[, 2] <- NaN                                  # nobody observed
  x[status == 1, 3] <- NA                        # no events where observed
  x[, 4] <- 1; x[1:3, 4] <- NA                   # constant where observed
  x[, 6] <- 0.5 * x[, 5]                         # complete, scaled copy
  x[7, 7] <- Inf                                 # infinite
  x[, 8] <- rnorm(n); x[9, 8] <- NA              # continuous
  base <- cbind(a = rnorm(n), b = rbinom(n, 1, 0.4), c = runif(n))
  x[, 9] <- base[, "a"]; x[11, 9] <- NA          # aliased with the base
  list(x = x, time = time, status = status, base = base)
}

test_that("the host chunk loops give the R loops' results bit for bit", {
  ns <- asNamespace("quolvin64")
  for (seed in 1:2) {
    d <- host_chunk_case(seed)
    for (added in c(FALSE, TRUE)) for (estimates in c(FALSE, TRUE))
      for (dosage in c(FALSE, TRUE)) {
        info <- paste("seed", seed, "added", added, "estimates", estimates,
                      "dosage", dosage)
        src <- ns$screen_source(d$x)
        setup <- ns$screen_setup(src, d$time, d$status,
                                 if (added) d$base, NULL, added,
                                 list(estimates = estimates, missing = "omit"))
        setup$dosage <- dosage
        xs <- ns$screen_source_read(src, seq_len(ncol(d$x)), setup$rows)
        got <- ns$screen_run_chunk(xs, setup)
        want <- r_path_run_chunk(xs, setup)
        expect_identical(got, want, info = info)
        # The cases reach every reason, and fitted candidates have values.
        r <- got$reason
        expect_identical(r[2:4], unname(ns$screen_reasons[
          c("no_events", "no_events", "constant")]), info = info)
        expect_identical(r[7], ns$screen_reasons[["infinite"]], info = info)
        if (added)
          expect_identical(r[9], ns$screen_reasons[["aliased"]], info = info)
        expect_true(all(is.finite(got$statistic[c(1, 5, 8)])), info = info)
      }
  }
})

test_that("the time-order gather reads a matrix source as R indexing does", {
  ns <- asNamespace("quolvin64")
  set.seed(3)
  n <- 30
  time <- rexp(n)
  status <- rbinom(n, 1, 0.5)
  ints <- matrix(sample(c(0:2, NA), n * 5, TRUE), n, 5)
  for (x in list(ints, ints > 0, ints + 0.25)) {
    src <- ns$screen_source(x)
    setup <- ns$screen_setup(src, time, status, NULL, NULL, FALSE,
                             list(estimates = FALSE, missing = "omit"))
    want <- x[setup$rows, c(4, 2), drop = FALSE]
    storage.mode(want) <- "double"
    expect_identical(ns$screen_source_read(src, c(4, 2), setup$rows),
                     unname(want))
  }
})

test_that("a screen with missing values gives the same table by every path", {
  d <- host_chunk_case(4, n = 80, k = 10)
  x <- d$x[, -7]
  colnames(x) <- paste0("v", seq_len(ncol(x)))
  scr <- suppressWarnings(cox_screen(x, d$time, d$status,
                                     base = d$base[, 1:2], progress = FALSE))
  # The candidate with a gap is the fit on its observed subjects alone.
  keep <- !is.na(x[, "v8"])
  alone <- suppressWarnings(cox_screen(x[keep, "v8", drop = FALSE],
                                       d$time[keep], d$status[keep],
                                       base = d$base[keep, 1:2],
                                       progress = FALSE))
  expect_identical(scr$statistic[8], alone$statistic)
  expect_identical(scr$coef[8], alone$coef)
  expect_identical(scr$n[8], sum(keep))
})
