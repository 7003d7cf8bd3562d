# Step halving when a Newton step overshoots so far that the risks overflow
# and the log partial likelihood at the trial point is NaN: the trial counts
# as worse than the finite point before it, the step is halved, and the fit
# reaches the same maximum as the fit from zero.

test_that("a start far from the maximum converges to the fit from zero", {
  set.seed(1)
  n <- 80
  x <- matrix(rnorm(2 * n), n, 2)
  time <- sort(round(rexp(n, 0.1)))
  status <- rbinom(n, 1, 0.7)
  from_zero <- cox_fit(x, time, status)

  starts <- list(c(10, 0), c(0, -12), c(-9, 0))
  for (init in starts) {
    expect_no_warning(fit <- cox_fit(x, time, status, init = init))
    expect_true(fit$converged)
    expect_equal(unname(coef(fit)), unname(coef(from_zero)), tolerance = 1e-6)
    expect_equal(fit$loglik[2], from_zero$loglik[2], tolerance = 1e-10)
    # The maximum itself, by the plain-R reference: the score vanishes there.
    ref <- ref_coxph_loglik(unname(coef(fit)), time, status, x)
    expect_lt(max(abs(ref$score)), 1e-4)
    expect_equal(ref$loglik, fit$loglik[2], tolerance = 1e-10)
    # The starting log likelihood is that of the starting point.
    expect_equal(fit$loglik[1],
                 ref_coxph_loglik(init, time, status, x)$loglik,
                 tolerance = 1e-10)
  }
})
