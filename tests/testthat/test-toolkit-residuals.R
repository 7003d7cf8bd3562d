# Residuals, baseline hazard and their identities against the loop
# references of helper-toolkit.R, on fixtures with ties, weights, strata
# and coefficients away from the optimum.

fixtures <- list(
  efron_strata_weights = list(d = tk_data(24, 1), ties = "efron"),
  breslow_strata_weights = list(d = tk_data(24, 2), ties = "breslow"),
  efron_unit_weights = list(d = tk_data(20, 3, strata = FALSE,
                                        weights = FALSE), ties = "efron"),
  efron_offset_zero_weight = list(d = within(tk_data(22, 4), {
    offset <- round(runif(22, -0.5, 0.5), 2)
    weights[c(3, 9)] <- 0
  }), ties = "efron")
)
beta_at <- c(0.4, -0.7)

test_that("martingale, Schoenfeld and score residuals match the definitions", {
  for (nm in names(fixtures)) {
    d <- fixtures[[nm]]$d
    ties <- fixtures[[nm]]$ties
    fit <- tk_fit(d, beta_at, ties)
    expect_equal(unname(residuals(fit)), tk_martingale(d, beta_at, ties),
                 tolerance = 1e-10, label = nm)
    expect_equal(unname(residuals(fit, "schoenfeld")),
                 tk_schoenfeld(d, beta_at, ties), tolerance = 1e-10,
                 ignore_attr = TRUE, label = nm)
    expect_equal(unname(residuals(fit, "score")),
                 tk_score_resid(d, beta_at, ties), tolerance = 1e-10,
                 label = nm)
  }
})

test_that("residuals satisfy the identities of the score", {
  for (nm in names(fixtures)) {
    d <- fixtures[[nm]]$d
    ties <- fixtures[[nm]]$ties
    fit <- tk_fit(d, beta_at, ties)
    pos <- d$weights > 0
    ref <- ref_coxph_loglik(beta_at, d$time[pos], d$status[pos],
                            d$x[pos, ], d$strata[pos], d$weights[pos],
                            d$offset[pos], ties)
    expect_equal(sum(d$weights * residuals(fit)), 0, tolerance = 1e-10,
                 label = nm)
    expect_equal(unname(colSums(residuals(fit, "score"))), ref$score,
                 tolerance = 1e-10, label = nm)
    ev <- d$status == 1 & d$weights > 0
    expect_equal(unname(colSums(d$weights[ev] * residuals(fit, "schoenfeld"))),
                 ref$score, tolerance = 1e-10, label = nm)
  }
  # At the fit with unit weights the plain sums vanish.
  d <- fixtures$efron_unit_weights$d
  fit <- tk_fit(d)
  expect_equal(sum(residuals(fit)), 0, tolerance = 1e-10)
  expect_equal(unname(colSums(residuals(fit, "schoenfeld"))), c(0, 0),
               tolerance = 1e-6)
})

test_that("deviance residuals and deviance follow from the martingale ones", {
  d <- fixtures$efron_strata_weights$d
  fit <- tk_fit(d)
  m <- tk_martingale(d, coef(fit))
  dev <- sign(m) * sqrt(-2 * (m + ifelse(d$status == 1,
                                         log(d$status - m), 0)))
  expect_equal(unname(residuals(fit, "deviance")), dev, tolerance = 1e-10)
  expect_equal(deviance(fit), sum(d$weights * dev^2), tolerance = 1e-10)
})

test_that("dfbeta approximates beta minus the leave-one-out refits", {
  d <- tk_data(100, 5, strata = FALSE, weights = FALSE)
  fit <- tk_fit(d)
  db <- residuals(fit, "dfbeta")
  loo <- t(vapply(seq_along(d$time), function(i) {
    keep <- -i
    coef(cox_fit(d$x[keep, ], d$time[keep], d$status[keep]))
  }, numeric(2)))
  change <- sweep(-loo, 2L, coef(fit), "+")
  # First order: the error is second order, small against the change.
  expect_lt(max(abs(db - change)), 0.15 * max(abs(change)))
  expect_gt(cor(c(db), c(change)), 0.999)
  se <- sqrt(diag(vcov(fit)))
  expect_equal(residuals(fit, "dfbetas"), sweep(db, 2L, se, "/"))
})

test_that("dfbeta is the derivative of the coefficients in a row's weight", {
  d <- tk_data(30, 8)
  ctl <- cox_control(eps = 1e-14)
  fit <- tk_fit(d, control = ctl)
  db <- residuals(fit, "dfbeta")
  h <- 1e-3
  for (i in c(1, 4, 11, 30)) {
    refit <- function(dw) {
      w <- d$weights
      w[i] <- w[i] * (1 + dw)
      coef(cox_fit(d$x, d$time, d$status, strata = d$strata, weights = w,
                   control = ctl))
    }
    # d beta / d(log w_i) = w_i V u_i = dfbeta_i
    deriv <- (refit(h) - refit(-h)) / (2 * h)
    expect_equal(unname(db[i, ]), unname(deriv), tolerance = 1e-5,
                 label = paste("row", i))
  }
})

test_that("scaled Schoenfeld residuals are events x residual x V + beta", {
  d <- fixtures$efron_unit_weights$d
  fit <- tk_fit(d)
  sch <- tk_schoenfeld(d, coef(fit))
  ref <- sweep(sum(d$status) * sch %*% vcov(fit), 2L, coef(fit), "+")
  expect_equal(unname(residuals(fit, "scaledsch")), ref, tolerance = 1e-10,
               ignore_attr = TRUE)
})

test_that("the Breslow baseline hazard matches the hand-worked 5-row case", {
  # Risks exp(log 2 * x) = 1, 2, 1, 2, 1. Events at 1, 2 and 3: risk sets
  # of total risk 7, 6 and 3.
  x <- c(0, 1, 0, 1, 0)
  fit <- cox_fit(x, c(1, 2, 2, 3, 4), c(1, 1, 0, 1, 0), ties = "breslow",
                 init = log(2), control = cox_control(max_iter = 0))
  zero <- baseline_hazard(fit, centered = FALSE)
  expect_equal(zero$time, c(1, 2, 3))
  expect_equal(zero$hazard, cumsum(c(1 / 7, 1 / 6, 1 / 3)))
  expect_equal(baseline_hazard(fit)$hazard,
               cumsum(c(1 / 7, 1 / 6, 1 / 3)) * 2^0.4)
  H <- cumsum(c(1 / 7, 1 / 6, 1 / 3))
  expect_equal(unname(residuals(fit)),
               c(1, 1, 0, 1, 0) - 2^x * H[c(1, 2, 2, 3, 3)])
})

test_that("the baseline hazard matches the reference by stratum", {
  for (nm in names(fixtures)) {
    d <- fixtures[[nm]]$d
    ties <- fixtures[[nm]]$ties
    fit <- tk_fit(d, beta_at, ties)
    ref <- tk_cumhaz(d, beta_at, ties)
    bh <- baseline_hazard(fit, centered = FALSE)
    expect_equal(bh$hazard, ref$hazard, tolerance = 1e-10, label = nm)
    expect_equal(bh$time, ref$time, label = nm)
    means <- colMeans(d$x[d$weights > 0, , drop = FALSE])
    expect_equal(baseline_hazard(fit)$hazard,
                 ref$hazard * exp(sum(means * beta_at)), tolerance = 1e-10,
                 label = nm)
    if (length(unique(d$strata)) > 1L)
      expect_equal(as.character(bh$strata), ref$stratum, label = nm)
  }
})

test_that("rows left out by na.exclude are padded and zero weights kept", {
  d <- tk_data(24, 6)
  d$weights[5] <- 0
  df <- data.frame(t = d$time, s = d$status, a = d$x[, 1], b = d$x[, 2],
                   w = d$weights, g = d$strata)
  df$a[c(2, 7)] <- NA
  fit <- cox_fit(cbind(t, s) ~ a + b + strata(g), data = df, weights = w,
                 na.action = na.exclude)
  r <- residuals(fit)
  expect_length(r, 24)
  expect_true(all(is.na(r[c(2, 7)])))
  keep <- -c(2, 7)
  dd <- list(time = d$time[keep], status = d$status[keep],
             x = d$x[keep, ], strata = d$strata[keep],
             weights = d$weights[keep], offset = rep(0, 22))
  expect_equal(unname(r[keep]), tk_martingale(dd, coef(fit)),
               tolerance = 1e-10)
  sc <- residuals(fit, "score")
  expect_equal(dim(sc), c(24L, 2L))
  expect_equal(unname(sc[5, ]), c(0, 0))
  expect_equal(length(fitted(fit)), 24L)
  expect_equal(nrow(residuals(fit, "schoenfeld")),
               sum(d$status[keep] == 1 & d$weights[keep] > 0))
})

test_that("residuals() rejects an unknown type", {
  fit <- tk_fit(tk_data(20, 7))
  expect_error(residuals(fit, "pearson"), "'type' must be one of")
})

test_that("offsets far from zero give the toolkit the fit's shifted risks", {
  # A constant added to the offsets of a stratum leaves its partial
  # likelihood, the coefficients and every row's hazard unchanged. Beyond
  # about 709 exp() of the offset overflows, so the toolkit must shift the
  # offsets per stratum as the fit does.
  d <- tk_data(30, 21)
  d$offset <- round(seq(-0.4, 0.4, length.out = 30), 2)
  moved <- function(shift) {
    m <- d
    m$offset <- d$offset + ifelse(d$strata == "s1", shift[1L], shift[2L])
    m
  }
  near <- tk_fit(d, robust = TRUE)
  new <- list(x = cbind(a = c(0.5, -1, 2), b = c(1, 0, 1)),
              time = c(2, 5, 9), status = c(1, 0, 0),
              strata = c("s1", "s2", "s2"), offset = c(0.1, 0, -0.2))
  pick <- list(
    martingale = function(f, nd) residuals(f),
    score = function(f, nd) residuals(f, "score"),
    schoenfeld = function(f, nd) residuals(f, "schoenfeld"),
    expected = function(f, nd) predict(f, type = "expected"),
    new_expected = function(f, nd) predict(f, nd, type = "expected"),
    robust = function(f, nd) vcov(f),
    ph = function(f, nd) ph_test(f)$table,
    curve = function(f, nd) as.data.frame(cox_survival(f, nd))[
      , c("cumhaz", "std.err")])
  for (shift in list(c(800, -800), c(705, 0), c(0, -1000))) {
    m <- moved(shift)
    far <- tk_fit(m, robust = TRUE)
    nd <- new
    nd$offset <- new$offset + ifelse(new$strata == "s1", shift[1L], shift[2L])
    expect_equal(coef(far), coef(near), tolerance = 1e-8)
    for (nm in names(pick)) {
      got <- pick[[nm]](far, nd)
      expect_true(all(is.finite(as.matrix(got))),
                  label = paste(nm, "finite at", toString(shift)))
      expect_equal(got, pick[[nm]](near, new), tolerance = 1e-8,
                   label = paste(nm, "at", toString(shift)))
    }
  }
  # At offset 0 the baseline hazard of a shifted stratum is exp(-shift)
  # times that of the unshifted one, as long as doubles reach it.
  far <- tk_fit(moved(c(705, -705)))
  ref <- baseline_hazard(near, centered = FALSE)
  scale <- exp(-ifelse(ref$strata == "s1", 705, -705))
  got <- baseline_hazard(far, centered = FALSE)
  expect_equal(got$hazard, ref$hazard * scale, tolerance = 1e-10)
})
