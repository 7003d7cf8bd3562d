# cox_screen() with entry = and strata =: each candidate's statistic and
# estimate against cox_fit() of the same model (itself checked against the
# plain-R loops of helper-counting.R), in both modes, with and without
# estimates, with missing candidate values, on the risk-set strata, on forked
# workers, and the screen without truncation against the plain one.

# cox_fit() with the screen's iteration limit and tolerances.
screen_control <- cox_control(max_iter = 20, eps = screen_conv_eps,
                              toler = screen_chol_tol)

# The statistic and candidate coefficient of each column of X, fitted by
# cox_fit() alone or added to 'base' on the subjects where it is observed.
fit_each <- function(X, time, status, base, entry, strata) {
  t(vapply(seq_len(ncol(X)), function(j) {
    ok <- !is.na(X[, j])
    xx <- cbind(base[ok, , drop = FALSE], X[ok, j])
    f <- cox_fit(xx, time[ok], status[ok], entry = entry[ok],
                 strata = strata[ok], control = screen_control)
    ll0 <- if (is.null(base)) f$loglik[1] else
      cox_fit(base[ok, , drop = FALSE], time[ok], status[ok],
              entry = entry[ok], strata = strata[ok],
              control = screen_control)$loglik[2]
    c(2 * (f$loglik[2] - ll0), coef(f)[ncol(xx)])
  }, c(0, 0)))
}

screen_case <- function(seed = 11) {
  d <- cp_data(70, seed)
  set.seed(seed)
  n <- nrow(d)
  X <- cbind(c1 = rnorm(n), c2 = rbinom(n, 2, 0.3) * 1, c3 = runif(n))
  X[c(4, 9), 2] <- NA
  list(d = d, X = X, base = as.matrix(d[, c("a", "b")]))
}

test_that("screens of (start, stop] subjects in strata match their fits", {
  s <- screen_case()
  d <- s$d
  for (mode in c("alone", "added")) for (layout in c("entry", "strata",
                                                     "both")) {
    entry <- if (layout != "strata") d$start
    strata <- if (layout != "entry") d$g
    base <- if (mode == "added") s$base
    ref <- fit_each(s$X, d$stop, d$status, base, entry, strata)
    for (est in c(TRUE, FALSE)) {
      scr <- as.data.frame(cox_screen(s$X, d$stop, d$status, base = base,
                                      mode = mode, entry = entry,
                                      strata = strata, estimates = est,
                                      progress = FALSE))
      info <- paste(mode, layout, est)
      expect_equal(scr$statistic, ref[, 1], tolerance = 1e-10, info = info)
      if (est) expect_equal(scr$coef, ref[, 2], tolerance = 1e-10,
                            info = info)
      expect_equal(scr$n, c(nrow(d), nrow(d) - 2, nrow(d)), info = info)
      expect_equal(scr$events, sum(d$status) - c(0, sum(d$status[c(4, 9)]),
                                                 0), info = info)
    }
  }
})

test_that("a screen whose entries truncate nothing is the plain screen", {
  s <- screen_case(12)
  d <- s$d
  for (mode in c("alone", "added")) for (est in c(TRUE, FALSE)) {
    base <- if (mode == "added") s$base
    plain <- cox_screen(s$X, d$stop, d$status, base = base, mode = mode,
                        estimates = est, progress = FALSE)
    early <- cox_screen(s$X, d$stop, d$status, base = base, mode = mode,
                        entry = rep(-1, nrow(d)), estimates = est,
                        progress = FALSE)
    expect_identical(as.data.frame(early)$statistic,
                     as.data.frame(plain)$statistic)
  }
})

test_that("a candidate whose copies would cancel is fitted on the risk sets", {
  # Late subjects carry candidate values about 30 above the early ones, so
  # at a coefficient near 1/2 their risks outweigh the early risk sets by
  # far more than the copies can subtract; at zero they do not.
  set.seed(5)
  n0 <- 12
  n_late <- 150
  start <- c(rep(0, n0), runif(n_late, 3.5, 9))
  xl <- 30 + rnorm(n_late)
  # Among the late subjects the higher values fail sooner.
  stop <- c(seq(0.3, 3, length.out = n0),
            start[-(1:n0)] + rexp(n_late, exp(0.7 * (xl - 30))))
  status <- c(rep(c(1, 1, 0, 1), 3), rbinom(n_late, 1, 0.8))
  X <- cbind(c(rnorm(n0, 0, 0.3), xl), rnorm(n0 + n_late))
  ns <- asNamespace("quolvin64")
  ctx <- ns$screen_fit_context(stop, as.integer(status), start, NULL)
  expect_lt(ctx$ratio0, 1e3)
  ref <- fit_each(X, stop, status, NULL, start, NULL)
  fit <- cox_fit(X[, 1], stop, status, entry = start, control = screen_control)
  expect_equal(fit$layout, "risk_sets")
  scr <- as.data.frame(cox_screen(X, stop, status, entry = start,
                                  progress = FALSE))
  expect_equal(scr$statistic, ref[, 1], tolerance = 1e-10)
  expect_equal(scr$coef, ref[, 2], tolerance = 1e-10)
  expect_equal(ns$screen_lossy(ctx, X, NULL, rbind(scr$coef)), 1L)
})

test_that("forked workers give the serial screen's bits", {
  skip_on_os("windows")
  s <- screen_case(13)
  d <- s$d
  X <- s$X[, rep(1:3, 4)]
  a <- cox_screen(X, d$stop, d$status, base = s$base, entry = d$start,
                  strata = d$g, chunk_size = 3, progress = FALSE)
  b <- cox_screen(X, d$stop, d$status, base = s$base, entry = d$start,
                  strata = d$g, chunk_size = 3, cores = 2, progress = FALSE)
  expect_identical(as.data.frame(a), as.data.frame(b))
})

test_that("the screen's entries and strata are checked row by row", {
  s <- screen_case(14)
  d <- s$d
  e <- expect_error(cox_screen(s$X, d$stop, d$status,
                               entry = replace(d$start, 6, d$stop[6] + 1)),
                    "row 6 enters at", class = "quolvin64_bad_row")
  expect_equal(e$argument, "entry")
  expect_error(cox_screen(s$X, d$stop, d$status, entry = d$start[-1]),
               "'entry' has [0-9]+ elements but 'candidates' has")
  e <- expect_error(cox_screen(s$X, d$stop, d$status,
                               strata = replace(d$g, 3, NA)),
                    "'strata' must not be missing: row 3")
  expect_equal(e$argument, "strata")
  expect_error(cox_screen(s$X, d$stop, d$status, strata = d$g[-1]),
               "'strata' has [0-9]+ elements but 'candidates' has")
})
