# concordance() against an O(n^2) count of the pairs, and its standard
# error against numerical derivatives of the pair count in the weights.

test_that("concordance matches the pair count with ties, weights, strata", {
  cases <- list(
    ties_strata_weights = tk_data(40, 31),
    no_strata = tk_data(35, 32, strata = FALSE),
    unit_weights = tk_data(30, 33, weights = FALSE))
  for (nm in names(cases)) {
    d <- cases[[nm]]
    fit <- tk_fit(d)
    lp <- fitted(fit)
    ref <- tk_harrell(d$time, d$status, lp, d$weights, d$strata)
    cc <- concordance(fit)
    expect_equal(cc$concordance, ref[["C"]], label = nm)
    expect_equal(unname(cc$counts), unname(ref[c("concordant", "discordant",
                                                 "tied", "usable")]),
                 label = nm)
    # Infinitesimal jackknife: derivatives of C in each weight.
    psi <- vapply(seq_along(d$time), function(i) {
      h <- 1e-6
      wp <- replace(d$weights, i, d$weights[i] + h)
      wm <- replace(d$weights, i, d$weights[i] - h)
      (tk_harrell(d$time, d$status, lp, wp, d$strata)[["C"]] -
         tk_harrell(d$time, d$status, lp, wm, d$strata)[["C"]]) / (2 * h)
    }, 0)
    expect_equal(cc$std.err, sqrt(sum(d$weights * psi^2)),
                 tolerance = 1e-6, label = nm)
  }
})

test_that("whole-number weights give the concordance of replicated rows", {
  # Breslow's method: Efron's weighs tied events by their mean weight, which
  # replicated rows do not share.
  fit_w <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi,
                   weights = rep(1:2, length.out = 432), ties = "breslow")
  rep_rows <- rossi[rep(seq_len(432), rep(1:2, length.out = 432)), ]
  fit_r <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rep_rows,
                   ties = "breslow")
  expect_equal(coef(fit_w), coef(fit_r), tolerance = 1e-8)
  cw <- concordance(fit_w)
  cr <- concordance(fit_r)
  expect_equal(cw$concordance, cr$concordance, tolerance = 1e-10)
  expect_equal(cw$counts, cr$counts, tolerance = 1e-10)
  expect_equal(cw$std.err, cr$std.err, tolerance = 1e-8)
})

test_that("concordance on new data uses its times and the fit's predictor", {
  fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
  new <- rossi[seq(1, 432, by = 3), ]
  lp <- predict(fit, new)
  ref <- tk_harrell(new$week, new$arrest, lp)
  expect_equal(concordance(fit, new)$concordance, ref[["C"]])
  expect_output(print(concordance(fit)), "Concordance= 0.6")
})

test_that("larger random data agree with the pair count", {
  set.seed(34)
  n <- 300
  time <- round(rexp(n), 1)
  status <- rbinom(n, 1, 0.6)
  x <- round(rnorm(n), 1)
  fit <- cox_fit(x, time, status)
  ref <- tk_harrell(time, status, fitted(fit))
  expect_equal(concordance(fit)$concordance, ref[["C"]])
})
