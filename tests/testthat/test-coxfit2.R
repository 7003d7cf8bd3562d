# coxfit2_ called through .C from R, checked against the plain-R partial
# likelihood of helper-reference.R, against generic optimisation and
# numerical derivatives, and against published results for the Rossi data.

# Three strata of 35, 25 and 30 rows on a coarse time grid (many tied event
# times), non-unit weights, offsets, and four covariates, one of them far
# from zero so that centring matters. Rows are sorted by stratum, then time.
stratified_data <- function(seed = 20240611) {
  set.seed(seed)
  n <- 90
  strata <- rep(1:3, c(35, 25, 30))
  time <- sample(1:7, n, replace = TRUE)
  status <- rbinom(n, 1, 0.7)
  weights <- runif(n, 0.3, 2.5)
  offset <- rnorm(n, sd = 0.4)
  x <- cbind(a = rnorm(n), b = rbinom(n, 1, 0.4), c = 50 + 3 * rnorm(n),
             d = runif(n, -2, 2))
  o <- order(strata, time)
  list(time = time[o], status = status[o], x = x[o, ], strata = strata[o],
       weights = weights[o], offset = offset[o])
}

# The Rossi recidivism data sorted by week, with the usual seven covariates.
rossi_data <- function() {
  r <- quolvin64::rossi
  r <- r[order(r$week), ]
  x <- model.matrix(~ fin + age + race + wexp + mar + paro + prio, r)[, -1]
  list(time = r$week, status = r$arrest, x = x)
}

ref_at <- function(beta, d, ties)
  ref_coxph_loglik(beta, d$time, d$status, d$x, d$strata, d$weights,
                   d$offset, ties)

fit <- function(d, ...)
  call_coxfit2(d$time, d$status, d$x, offset = d$offset,
               weights = d$weights, strata = d$strata, ...)

test_that("the reference, every entry and cox_fit give the hand-worked partial likelihoods", {
  # Each case has one covariate and is evaluated at beta = 0, so the values
  # depend on the risk sets, the weights and the tie handling only. The
  # cases without strata, weights or offsets go through coxfitx_ as well,
  # which must give Efron's value; every case goes through cox_fit(), which
  # sorts the rows and makes the stratum flags itself.
  cases <- list(
    list(what = "two tied events",
         time = c(1, 1), status = c(1, 1), strata = c(1, 1),
         weights = c(1, 1), offset = c(0, 0),
         efron = -log(2), breslow = -2 * log(2)),
    list(what = "a censored row tied with an event stays in its risk set",
         time = c(1, 2, 2), status = c(1, 1, 0), strata = c(1, 1, 1),
         weights = c(1, 1, 1), offset = c(0, 0, 0),
         efron = -log(6), breslow = -log(6)),
    list(what = "a stratum of its own has a risk set of one",
         time = c(1, 2, 2), status = c(1, 1, 0), strata = c(1, 2, 2),
         weights = c(1, 1, 1), offset = c(0, 0, 0),
         efron = -log(2), breslow = -log(2)),
    # tie group at time 1: d = 2, mean weight 1.5, S0 = 4, E0 = 3, so
    # Efron's denominators are 4 and 2.5 and Breslow's 4 and 4.
    list(what = "weighted tied events use the mean event weight",
         time = c(1, 1, 2), status = c(1, 1, 1), strata = c(1, 1, 1),
         weights = c(1, 2, 1), offset = c(0, 0, 0),
         efron = -1.5 * log(10), breslow = -3 * log(4)),
    list(what = "a censored row before every event enters no risk set",
         time = c(0.5, 1, 1), status = c(0, 1, 1), strata = c(1, 1, 1),
         weights = c(5, 1, 1), offset = c(3, 0, 0),
         efron = -log(2), breslow = -2 * log(2))
  )
  for (cs in cases) {
    x <- matrix(seq_along(cs$time) / 2, ncol = 1)
    for (ties in c("efron", "breslow")) {
      label <- paste(cs$what, ties)
      ref <- ref_coxph_loglik(0, cs$time, cs$status, x, cs$strata,
                              cs$weights, cs$offset, ties)
      expect_equal(ref$loglik, cs[[ties]], tolerance = 1e-14, label = label)
      f <- call_coxfit2(cs$time, cs$status, x, offset = cs$offset,
                        weights = cs$weights, strata = cs$strata,
                        ties = ties, max_iter = 0L)
      expect_equal(f$loglik, rep(cs[[ties]], 2), tolerance = 1e-14,
                   label = label)
      u <- cox_fit(x, cs$time, cs$status, strata = cs$strata,
                   weights = cs$weights, offset = cs$offset, ties = ties,
                   control = cox_control(max_iter = 0))
      expect_equal(u$loglik, rep(cs[[ties]], 2), tolerance = 1e-14,
                   label = paste(label, "cox_fit"))
    }
    plain <- all(cs$strata == 1) && all(cs$weights == 1) &&
      all(cs$offset == 0)
    if (plain) {
      fx <- call_coxfitx(cs$time, cs$status, x, max_iter = 0L)
      expect_equal(fx$loglik, rep(cs$efron, 2), tolerance = 1e-14,
                   label = paste(cs$what, "coxfitx_"))
    }
  }
})

test_that("at given coefficients the fit matches the closed form over tie groups", {
  d <- stratified_data()
  # The fixture must exercise what it is meant to: several strata with tie
  # groups of several events.
  events_per_group <- tapply(d$status, paste(d$strata, d$time), sum)
  expect_gte(sum(events_per_group >= 2), 10)
  expect_gte(max(events_per_group), 4)

  beta <- c(0.4, -0.7, 0.1, 0.3)
  p <- length(beta)
  loglik <- c()
  for (ties in c("efron", "breslow")) {
    ref <- ref_at(beta, d, ties)
    f <- fit(d, beta = beta, ties = ties, max_iter = 0L)
    expect_equal(f$loglik, rep(ref$loglik, 2), tolerance = 1e-12,
                 label = ties)
    expect_equal(f$score, ref$score, tolerance = 1e-12, label = ties)
    expect_equal(f$var_matrix, solve(ref$information), tolerance = 1e-12,
                 label = ties)
    expect_equal(solve(f$var_matrix), ref$information, tolerance = 1e-12,
                 label = ties)
    expect_identical(f$var_matrix, t(f$var_matrix))
    # Score test u' inv(I) u at the starting coefficients.
    expect_equal(f$score_test, sum(ref$score * solve(ref$information, ref$score)),
                 tolerance = 1e-12, label = ties)
    # The zero-limit exit leaves the coefficients and the limit alone and
    # reports the rank of the starting information.
    expect_identical(f$beta, beta)
    expect_identical(f$max_iter, 0L)
    expect_identical(f$flag, p)
    loglik[ties] <- ref$loglik
  }
  # With tied events the two methods must differ, or the checks above
  # could not tell them apart.
  expect_gt(abs(loglik[["efron"]] - loglik[["breslow"]]), 1)
})

test_that("a full fit of stratified, weighted, offset data stops at the reference's maximum", {
  d <- stratified_data()
  for (ties in c("efron", "breslow")) {
    f <- fit(d, ties = ties, max_iter = 30L, conv_eps = 1e-10)
    expect_identical(f$flag, 4L)
    expect_lt(f$max_iter, 30L)
    ref <- ref_at(f$beta, d, ties)
    se <- sqrt(diag(solve(ref$information)))
    # Stationary: each score component is tiny on the scale of its
    # coefficient's standard error.
    expect_lt(max(abs(ref$score * se)), 1e-8, label = ties)
    expect_equal(f$loglik[2], ref$loglik, tolerance = 1e-12, label = ties)
    # The returned score belongs to the returned coefficients; both are
    # near 0 here, so compare them on the same standardized scale.
    expect_lt(max(abs((f$score - ref$score) * se)), 1e-8, label = ties)
    expect_equal(f$var_matrix, solve(ref$information), tolerance = 1e-11,
                 label = ties)
    expect_equal(f$loglik[1], ref_at(rep(0, 4), d, ties)$loglik,
                 tolerance = 1e-12, label = ties)
  }
})

test_that("each tie method's fit of the Rossi data is its likelihood's maximum, with the numerical-Hessian variance", {
  d <- rossi_data()
  other <- c(efron = "breslow", breslow = "efron")
  for (ties in names(other)) {
    f <- call_coxfit2(d$time, d$status, d$x, ties = ties, max_iter = 30L,
                      conv_eps = 1e-10)
    expect_identical(f$flag, 7L, label = ties)
    expect_lt(f$max_iter, 30L)

    ref_at <- function(b, method = ties)
      ref_coxph_loglik(b, d$time, d$status, d$x, ties = method)
    ll <- function(b) ref_at(b)$loglik
    o <- optim(rep(0, 7), function(b) -ll(b), function(b) -ref_at(b)$score,
               method = "BFGS", control = list(reltol = 1e-16, maxit = 500))
    expect_identical(o$convergence, 0L)
    expect_equal(f$beta, o$par, tolerance = 1e-6, label = ties)
    expect_equal(f$loglik[2], -o$value, tolerance = 1e-12, label = ties)

    # Stationary in the reference's score, with the reference's variance.
    ref <- ref_at(f$beta)
    se <- sqrt(diag(solve(ref$information)))
    expect_lt(max(abs(ref$score * se)), 1e-8, label = ties)
    expect_equal(f$loglik[2], ref$loglik, tolerance = 1e-12, label = ties)
    expect_equal(f$var_matrix, solve(ref$information), tolerance = 1e-11,
                 label = ties)
    # Central second differences of the log likelihood, with steps scaled
    # to each covariate's spread.
    h <- 1e-4 / apply(d$x, 2, sd)
    p <- length(h)
    H <- matrix(0, p, p)
    for (i in seq_len(p)) for (j in i:p) {
      ei <- replace(numeric(p), i, h[i])
      ej <- replace(numeric(p), j, h[j])
      H[i, j] <- H[j, i] <-
        (ll(f$beta + ei + ej) - ll(f$beta + ei - ej) -
           ll(f$beta - ei + ej) + ll(f$beta - ei - ej)) / (4 * h[i] * h[j])
    }
    V <- solve(-H)
    s <- sqrt(diag(V))
    expect_lt(max(abs(f$var_matrix - V) / outer(s, s)), 1e-5, label = ties)

    # The log likelihood and the score test at the start.
    start <- ref_at(rep(0, 7))
    expect_equal(f$loglik[1], start$loglik, tolerance = 1e-12)
    expect_equal(f$score_test,
                 sum(start$score * solve(start$information, start$score)),
                 tolerance = 1e-12, label = ties)
    # One method's maximum is not the other's: there the other score is
    # many orders of magnitude away from the stationarity reached above.
    expect_gt(max(abs(ref_at(f$beta, other[[ties]])$score * se)), 1e-3)
  }

  # Published results for Efron's fit, to the printed precision.
  f <- call_coxfit2(d$time, d$status, d$x, max_iter = 30L, conv_eps = 1e-10)
  expect_equal(round(f$beta, 4),
               c(-0.3794, -0.0574, -0.3139, -0.1498, 0.4337, -0.0849, 0.0915))
  expect_equal(round(sqrt(diag(f$var_matrix)), 4),
               c(0.1914, 0.0220, 0.3080, 0.2122, 0.3819, 0.1958, 0.0286))
  expect_equal(round(2 * (f$loglik[2] - f$loglik[1]), 1), 33.3)
})

test_that("the fit writes its outputs into the .C result and leaves the caller's vectors alone", {
  d <- stratified_data()
  n <- length(d$time)
  p <- ncol(d$x)
  # Stratum-end flags with the last one missing: the fit must set it.
  flags <- stratum_flags(d$strata)
  flags[n] <- 0L
  beta <- c(0.1, 0.2, -0.01, 0.05)
  x <- d$x
  storage.mode(x) <- "double"
  time <- as.double(d$time)
  status <- as.integer(d$status)
  # Fresh copies (not shared references) of everything passed in.
  saved <- list(x = x + 0, time = time + 0, status = status + 0L,
                flags = flags + 0L, beta = beta + 0,
                weights = d$weights + 0, offset = d$offset + 0)

  f <- call_coxfit2(time, status, x, offset = d$offset, weights = d$weights,
                    flags = flags, beta = beta, max_iter = 30L,
                    conv_eps = 1e-10)

  means <- apply(x, 2, sequential_mean)
  expect_identical(f$means, unname(means))
  expect_identical(f$covariates, unname(sweep(x, 2, means)))
  expect_identical(f$strata, c(flags[-n], 1L))
  start <- ref_coxph_loglik(beta, time, status, x, d$strata, d$weights,
                            d$offset, "efron")
  expect_equal(f$score_test,
               sum(start$score * solve(start$information, start$score)),
               tolerance = 1e-12)
  expect_gt(f$max_iter, 1L)
  expect_lt(f$max_iter, 30L)
  expect_false(isTRUE(all.equal(f$beta, beta)))

  expect_identical(x, saved$x)
  expect_identical(time, saved$time)
  expect_identical(status, saved$status)
  expect_identical(flags, saved$flags)
  expect_identical(beta, saved$beta)
  expect_identical(d$weights, saved$weights)
  expect_identical(d$offset, saved$offset)

  # The limit is replaced only when the fit converges.
  limited <- call_coxfit2(time, status, x, offset = d$offset,
                          weights = d$weights, flags = flags, beta = beta,
                          max_iter = f$max_iter - 1L, conv_eps = 1e-10)
  expect_identical(limited$max_iter, f$max_iter - 1L)
  expect_identical(limited$flag, 1000L)
  exact <- call_coxfit2(time, status, x, offset = d$offset,
                        weights = d$weights, flags = flags, beta = beta,
                        max_iter = f$max_iter, conv_eps = 1e-10)
  expect_identical(exact$max_iter, f$max_iter)
  expect_identical(exact$flag, p)
  expect_identical(exact$beta, f$beta)
})

test_that("with no covariates the fit evaluates the offsets alone", {
  d <- stratified_data()
  d$x <- NULL
  ref <- ref_at(numeric(0), d, "efron")
  f <- fit(d, max_iter = 10L)
  expect_equal(f$loglik, rep(ref$loglik, 2), tolerance = 1e-12)
  expect_identical(f$max_iter, 1L)
  expect_identical(f$flag, 0L)
  expect_identical(f$score_test, 0)
  expect_length(f$beta, 0)
  expect_length(f$means, 0)
})
