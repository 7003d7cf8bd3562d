# Missing candidate values: missing = "omit" fits each candidate on the
# subjects where it is observed (refitting the base on them), "na" leaves
# the candidate without a statistic.

miss_data <- local({
  set.seed(11)
  n <- 70
  x <- matrix(rnorm(n * 6), n, dimnames = list(NULL, paste0("m", 1:6)))
  x[c(3, 17, 40), 2] <- NA
  x[sample(n, 20), 5] <- NA
  base <- cbind(b1 = rnorm(n), b2 = rbinom(n, 1, 0.4))
  time <- round(rexp(n, 0.2 * exp(0.5 * x[, 1] + base[, 1])), 1)
  list(x = x, base = base, time = time, status = rbinom(n, 1, 0.7))
})

test_that("a candidate with missing values gets the screen of its complete cases", {
  d <- miss_data
  for (added in c(FALSE, TRUE)) for (est in c(TRUE, FALSE)) {
    base <- if (added) d$base
    r <- cox_screen(d$x, d$time, d$status, base = base, estimates = est,
                    progress = FALSE)
    for (j in c(2L, 5L)) {
      obs <- !is.na(d$x[, j])
      sub <- cox_screen(d$x[obs, j, drop = FALSE], d$time[obs], d$status[obs],
                        base = if (added) d$base[obs, ], estimates = est,
                        progress = FALSE)
      info <- paste(j, added, est)
      expect_identical(r$statistic[j], sub$statistic, info = info)
      expect_identical(r$n[j], sum(obs), info = info)
      expect_identical(r$events[j], as.integer(sum(d$status[obs])),
                       info = info)
      if (est) {
        expect_identical(r$coef[j], sub$coef, info = info)
        # and the same model fitted by cox_fit on the complete cases
        fit <- cox_fit(cbind(base, d$x[, j])[obs, , drop = FALSE],
                       d$time[obs], d$status[obs])
        expect_equal(r$coef[j], unname(tail(coef(fit), 1)),
                     tolerance = 1e-8, info = info)
      }
    }
    # Complete candidates are not affected by the others' missing values.
    complete <- cox_screen(d$x[, -c(2, 5)], d$time, d$status, base = base,
                           estimates = est, progress = FALSE)
    expect_identical(r$statistic[-c(2, 5)], complete$statistic)
    expect_true(all(is.na(r$reason)))
  }
})

test_that("missing = \"na\" leaves incomplete candidates without a statistic", {
  d <- miss_data
  res <- warnings_of(cox_screen(d$x, d$time, d$status, missing = "na",
                                progress = FALSE))
  r <- res$value
  expect_identical(which(is.na(r$statistic)), c(2L, 5L))
  expect_identical(r$reason[c(2, 5)], rep("missing values", 2))
  expect_match(res$warnings, "^2 candidate\\(s\\) with missing or infinite values")
  expect_identical(r$statistic[-c(2, 5)],
                   cox_screen(d$x[, -c(2, 5)], d$time, d$status,
                              progress = FALSE)$statistic)
})

test_that("candidates left with no events or one value among their subjects get a reason", {
  d <- miss_data
  x <- cbind(ok = d$x[, 1],
             no_events = ifelse(d$status == 1, NA, d$x[, 1]),
             one_value = ifelse(d$x[, 1] > 0, NA, 2),
             all_na = NA_real_)
  for (est in c(TRUE, FALSE)) {
    res <- warnings_of(cox_screen(x, d$time, d$status, estimates = est,
                                  progress = FALSE))
    r <- res$value
    expect_identical(r$reason,
                     c(NA, "no events among the subjects observed",
                       "fewer than 2 distinct values",
                       "no events among the subjects observed"))
    expect_identical(is.na(r$statistic), c(FALSE, TRUE, TRUE, TRUE))
    expect_identical(r$n, c(70L, sum(d$status == 0), sum(d$x[, 1] <= 0), 0L))
    expect_identical(r$events[2], 0L)
    expect_length(res$warnings, 2L)
  }
})
