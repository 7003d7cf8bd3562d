# Effect estimates of cox_screen(): each candidate's coefficient, standard
# error, hazard ratio with its confidence interval, Wald p-value and
# convergence, from fits whose statistics are those of the compiled screen.

est_data <- local({
  set.seed(20251221)
  n <- 90
  x <- matrix(rnorm(n * 12), n, dimnames = list(NULL, sprintf("c%02d", 1:12)))
  x[, 4] <- rbinom(n, 2, 0.3)  # a dosage-like candidate
  base <- cbind(age = rnorm(n, 50, 8), sex = rbinom(n, 1, 0.5))
  eta <- 0.7 * x[, 1] + 0.02 * base[, "age"]
  time <- round(rexp(n, 0.1 * exp(eta)), 1)  # rounding makes ties
  list(x = x, base = base, time = time, status = rbinom(n, 1, 0.8))
})

# The compiled screen called directly on sorted data: the reference whose
# bits the estimates must reproduce, chunk by chunk.
raw_coxfitc <- function(x, time, status, base = NULL) {
  quolvin64:::entry_coxfitc(time, status, x, base,
                            if (is.null(base)) 1L else 0L)$lr_stats
}

# The fit of one model as cox_fit() makes it, with the screen's settings.
screen_like_fit <- function(x, time, status) {
  cox_fit(x, time, status,
          control = cox_control(max_iter = 20, eps = screen_conv_eps,
                                toler = screen_chol_tol))
}

test_that("statistics with estimates are the compiled screen's, bit for bit, chunk by chunk", {
  d <- est_data
  o <- order(d$time, method = "radix")
  xs <- d$x[o, ]
  for (chunk in list(1L, 5L, NULL)) for (added in c(FALSE, TRUE)) {
    base <- if (added) d$base
    r <- cox_screen(d$x, d$time, d$status, base = base, chunk_size = chunk,
                    progress = FALSE)
    size <- if (is.null(chunk)) ncol(d$x) else chunk
    pieces <- split(seq_len(ncol(d$x)), (seq_len(ncol(d$x)) - 1L) %/% size)
    ref <- unlist(lapply(pieces, function(j)
      raw_coxfitc(xs[, j, drop = FALSE], d$time[o], d$status[o],
                  if (added) d$base[o, ])), use.names = FALSE)
    info <- paste("chunk", size, if (added) "added" else "alone")
    expect_identical(r$statistic, ref, info = info)
    expect_identical(cox_screen(d$x, d$time, d$status, base = base,
                                chunk_size = chunk, estimates = FALSE,
                                progress = FALSE)$statistic, ref, info = info)
  }
})

test_that("estimates agree with cox_fit() on the same candidate", {
  d <- est_data
  for (added in c(FALSE, TRUE)) {
    base <- if (added) d$base
    r <- cox_screen(d$x, d$time, d$status, base = base, conf_level = 0.9,
                    progress = FALSE)
    for (j in c(1L, 4L, 9L)) {
      fit <- screen_like_fit(cbind(base, d$x[, j]), d$time, d$status)
      p <- length(coef(fit))
      b <- unname(coef(fit)[p])
      se <- sqrt(unname(vcov(fit)[p, p]))
      info <- paste(colnames(d$x)[j], added)
      expect_equal(r$coef[j], b, tolerance = 1e-12, info = info)
      expect_equal(r$se[j], se, tolerance = 1e-12, info = info)
      expect_equal(r$hr[j], exp(b), tolerance = 1e-12, info = info)
      expect_equal(c(r$hr_lower[j], r$hr_upper[j]),
                   exp(b + c(-1, 1) * qnorm(0.95) * se), tolerance = 1e-12,
                   info = info)
      expect_equal(r$wald_p[j], 2 * pnorm(-abs(b / se)), tolerance = 1e-10,
                   info = info)
      expect_identical(r$iterations[j], fit$iter, info = info)
      expect_true(r$converged[j], info = info)
      expect_identical(r$n[j], 90L)
      expect_identical(r$events[j], sum(d$status))
    }
  }
  expect_identical(attr(r, "conf_level"), 0.9)
})

test_that("a candidate that orders the event times is flagged as not converged and possibly infinite", {
  n <- 40
  time <- seq_len(n)
  status <- rep(1, n)
  x <- cbind(sep = -time, noise = sin(time))
  res <- warnings_of(cox_screen(x, time, status, progress = FALSE))
  r <- res$value
  fit <- suppressWarnings(screen_like_fit(x[, "sep"], time, status))
  expect_false(fit$converged)
  expect_identical(r$converged, c(FALSE, TRUE))
  expect_identical(r$iterations[1], 20L)
  expect_match(r$reason[1], "^coefficient may be infinite")
  expect_identical(res$warnings,
                   paste("1 candidate(s) whose coefficient may be infinite",
                         "(the candidate orders the events within their risk",
                         "sets): their estimates are NA and their statistic",
                         "is unreliable: 'sep'"))
})
