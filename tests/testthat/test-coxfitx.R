# coxfitx_, the default fit (one stratum, unit weights, zero offsets,
# Efron's ties), called through .C in this R process.

# Rossi data sorted by week: 432 observations, many tied arrest weeks.
x_rossi <- local({
  d <- quolvin64::rossi
  d <- d[order(d$week), ]
  list(time = as.double(d$week), status = as.integer(d$arrest),
       x = cbind(age = d$age, prio = d$prio, fin = as.double(d$fin == "yes")))
})

x_outputs <- c("max_iter", "covariates", "means", "beta", "score", "var",
               "loglik", "flag", "work")

test_that("coxfitx_ returns exactly what coxfit2_ returns with the defaults", {
  r <- x_rossi
  cases <- list(
    list(name = "from zero", beta = c(0, 0, 0), max_iter = 20L),
    list(name = "from a start", beta = c(-0.05, 0.1, -0.3), max_iter = 20L),
    list(name = "zero limit", beta = c(0.02, -0.01, 0.2), max_iter = 0L),
    list(name = "stopped at the limit", beta = c(0, 0, 0), max_iter = 1L),
    list(name = "loose tolerances", beta = c(0, 0, 0), max_iter = 20L,
         conv_eps = 1e-3, chol_tol = 1e-9))
  for (cs in cases) {
    eps <- if (is.null(cs$conv_eps)) screen_conv_eps else cs$conv_eps
    tol <- if (is.null(cs$chol_tol)) screen_chol_tol else cs$chol_tol
    fx <- call_coxfitx(r$time, r$status, r$x, cs$beta, cs$max_iter, eps, tol)
    f2 <- call_coxfit2_defaults(r$time, r$status, r$x, cs$beta, cs$max_iter, eps, tol)
    for (nm in x_outputs)
      expect_identical(fx[[nm]], f2[[nm]], label = paste(cs$name, nm))
    # Inputs the entry only reads.
    expect_identical(fx$times, r$time)
    expect_identical(fx$status, r$status)
  }

  # The plain fit converged, on full rank, with centred covariates, to a
  # maximum of Efron's likelihood.
  fx <- call_coxfitx(r$time, r$status, r$x)
  expect_identical(fx$flag, 3L)
  expect_true(fx$max_iter >= 2L && fx$max_iter < 20L)
  expect_equal(fx$means, unname(colMeans(r$x)), tolerance = 1e-15)
  expect_equal(colMeans(matrix(fx$covariates, ncol = 3)), c(0, 0, 0),
               tolerance = 1e-12)
  expect_equal(fx$loglik[1],
               ref_coxph_loglik(c(0, 0, 0), r$time, r$status, r$x)$loglik,
               tolerance = 1e-13)
  at_fit <- ref_coxph_loglik(fx$beta, r$time, r$status, r$x)
  expect_equal(fx$loglik[2], at_fit$loglik, tolerance = 1e-13)
  expect_lt(max(abs(fx$score - at_fit$score)), 1e-9)
  expect_equal(matrix(fx$var, 3), solve(at_fit$information), tolerance = 1e-9)
  expect_true(fx$loglik[2] > fx$loglik[1])
  # What one more Newton step could still gain is negligible.
  expect_true(drop(fx$score %*% matrix(fx$var, 3) %*% fx$score) < 1e-12)
  # Breslow's fit of the same data is different, so the comparison above
  # does tell the tie methods apart.
  fb <- call_coxfit2_defaults(r$time, r$status, r$x, tie_method = 0)
  expect_false(identical(fb$loglik, fx$loglik))
})

test_that("tied times anywhere form one group, a run at the end included", {
  # Tie groups at the start, in the middle (with a censored member) and a
  # run of four events at the highest indices; a single stratum throughout.
  time <- c(1, 1, 2, 3, 3, 3, 4, 5, 6, 6, 6, 6)
  status <- c(1L, 1L, 0L, 1L, 0L, 1L, 1L, 0L, 1L, 1L, 1L, 1L)
  x <- cbind(c(0.2, -0.7, 1.1, 0.4, -0.3, 0.9, -1.2, 0.6, 0.1, 1.4, -0.5, 0.8),
             c(1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1))
  beta <- c(0.7, -0.4)
  fx <- call_coxfitx(time, status, x, beta, max_iter = 0L)
  expect_equal(fx$loglik[1], ref_coxph_loglik(beta, time, status, x)$loglik,
               tolerance = 1e-14)
  expect_identical(fx$beta, beta)
  full <- call_coxfitx(time, status, x)
  expect_equal(full$loglik[2],
               ref_coxph_loglik(full$beta, time, status, x)$loglik,
               tolerance = 1e-13)
})

test_that("a second call on fresh copies repeats the first exactly", {
  r <- x_rossi
  first <- call_coxfitx(r$time, r$status, r$x)
  # A Breslow fit in between leaves nothing behind for the next call.
  invisible(call_coxfit2_defaults(r$time, r$status, r$x, tie_method = 0))
  second <- call_coxfitx(r$time, r$status, r$x)
  expect_identical(second, first)
})
