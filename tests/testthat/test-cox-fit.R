# cox_fit(): numbers against published values and independent plain-R
# references, invariances of the sort, strata, weights, offsets, fit codes
# turned into warnings, and the methods; then the fits that the data do not
# allow as such: coefficients that run off to infinity, likelihoods that no
# coefficient changes, offsets beyond the range of exp(), more covariates
# than the risk sets carry, and a factor status.

rossi_formula <- cbind(week, arrest) ~ fin + age + race + wexp + mar + paro +
  prio

# Central-difference Hessian from central-difference gradients.
hess <- function(f, b, h = 1e-4) {
  g <- function(b) num_grad(f, b)
  h2 <- vapply(seq_along(b), function(i) {
    e <- replace(numeric(length(b)), i, h)
    (g(b + e) - g(b - e)) / (2 * h)
  }, numeric(length(b)))
  (h2 + t(h2)) / 2
}

# Central-difference gradient, for checking that a fit sits at a maximum.
num_grad <- function(f, b, h = 1e-5) {
  vapply(seq_along(b), function(i) {
    e <- replace(numeric(length(b)), i, h)
    (f(b + e) - f(b - e)) / (2 * h)
  }, 0)
}

# Evaluates expr with its warnings muffled; returns its value with the
# messages of the warnings in attribute "warnings".
with_warnings <- function(expr) {
  warnings <- character(0)
  value <- withCallingHandlers(expr, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  structure(value, warnings = warnings)
}

rossi_x <- model.matrix(~ fin + age + race + wexp + mar + paro + prio,
                        rossi)[, -1]

test_that("the Rossi fit gives the published coefficients, errors and tests", {
  fit <- cox_fit(rossi_formula, data = rossi)
  expect_s3_class(fit, "cox_fit")
  published_coef <- c(finyes = -0.3794, age = -0.0574, raceother = -0.3139,
                      wexpyes = -0.1498, `marnot married` = 0.4337,
                      paroyes = -0.0849, prio = 0.0915)
  published_se <- c(0.1914, 0.0220, 0.3080, 0.2122, 0.3819, 0.1958, 0.0286)
  expect_identical(names(coef(fit)), names(published_coef))
  expect_equal(round(coef(fit), 4), published_coef, tolerance = 0)
  expect_equal(unname(round(sqrt(diag(vcov(fit))), 4)), published_se,
               tolerance = 0)
  expect_equal(round(fit$lr_test[["statistic"]], 1), 33.3)
  expect_equal(round(fit$wald_test[["statistic"]], 1), 32.1)
  expect_equal(round(fit$score_test[["statistic"]], 1), 33.5)
  for (test in list(fit$lr_test, fit$wald_test, fit$score_test)) {
    expect_identical(test[["df"]], 7)
    expect_equal(test[["p_value"]],
                 pchisq(test[["statistic"]], 7, lower.tail = FALSE))
  }
  expect_equal(fit$lr_test[["statistic"]], 2 * diff(fit$loglik))
  expect_true(fit$converged)
  expect_identical(fit$rank, 7L)
  expect_identical(fit$n, 432L)
  expect_identical(fit$nevent, 114L)
  expect_false(any(fit$aliased))
  expect_identical(fit$ties, "efron")
  expect_equal(fit$means, colMeans(rossi_x))

  # The log likelihoods are those of the model, at 0 and at the fit, and the
  # fit is a stationary point of it.
  ll <- function(b) ref_loglik(b, rossi$week, rossi$arrest, rossi_x)
  expect_equal(fit$loglik, c(ll(rep(0, 7)), ll(coef(fit))), tolerance = 1e-12)
  expect_lt(max(abs(num_grad(ll, coef(fit)))), 1e-5)
  # The variance is the inverse of the information at the fit.
  expect_equal(unname(fit$var),
               unname(solve(-hess(ll, coef(fit)))), tolerance = 1e-4)
})

test_that("the score and Wald tests are those of the hypothesis beta = init", {
  x <- rossi_x[, c("age", "prio")]
  b0 <- c(-0.05, 0.05)
  fit <- cox_fit(x, rossi$week, rossi$arrest, init = b0)
  ll <- function(b) ref_loglik(b, rossi$week, rossi$arrest, x)
  u <- num_grad(ll, b0)
  info <- -hess(ll, b0)
  expect_equal(fit$score_test[["statistic"]], sum(u * solve(info, u)),
               tolerance = 1e-4)
  d <- coef(fit) - b0
  expect_equal(fit$wald_test[["statistic"]], sum(d * solve(fit$var, d)),
               tolerance = 1e-12)
  expect_equal(fit$loglik[1], ll(b0), tolerance = 1e-12)
  # The maximum does not depend on where the iteration starts.
  expect_equal(coef(fit), coef(cox_fit(x, rossi$week, rossi$arrest)),
               tolerance = 1e-8)
})

test_that("the formula method equals the matrix method on its model matrix", {
  f1 <- cox_fit(rossi_formula, data = rossi)
  f2 <- cox_fit(rossi_x, rossi$week, rossi$arrest)
  for (el in c("coefficients", "var", "loglik", "lr_test", "wald_test",
               "score_test", "means", "aliased", "iter", "flag"))
    expect_identical(f1[[el]], f2[[el]], info = el)
  expect_s3_class(f1$terms, "terms")
  expect_identical(f1$formula, rossi_formula)
  expect_null(f2$terms)
  expect_identical(f1$call[[1]], as.name("cox_fit"))

  # Factors are coded by treatment contrasts whatever the formula says
  # about an intercept, which a Cox model does not have.
  f3 <- cox_fit(cbind(week, arrest) ~ fin + age - 1, data = rossi)
  f4 <- cox_fit(cbind(week, arrest) ~ 0 + fin + age, data = rossi)
  f5 <- cox_fit(cbind(week, arrest) ~ fin + age, data = rossi)
  expect_identical(names(coef(f3)), c("finyes", "age"))
  expect_identical(coef(f3), coef(f5))
  expect_identical(coef(f4), coef(f5))

  # Strata, weights and offset are looked up in the data, like lm's weights.
  d <- transform(rossi, w = (seq_len(432) %% 3) + 1, o = 0.01 * educ)
  g1 <- cox_fit(cbind(week, arrest) ~ age + prio, data = d, strata = fin,
                weights = w, offset = o)
  g2 <- cox_fit(cbind(age = d$age, prio = d$prio), d$week, d$arrest,
                strata = d$fin,
                weights = d$w, offset = d$o)
  expect_identical(coef(g1), coef(g2))
  expect_identical(g1$var, g2$var)
  # An offset() term in the formula is the same as the offset argument.
  g3 <- cox_fit(cbind(week, arrest) ~ age + prio + offset(o), data = d,
                strata = fin, weights = w)
  expect_identical(coef(g3), coef(g1))
})

test_that("the order of the rows does not matter", {
  fit <- cox_fit(rossi_formula, data = rossi)
  set.seed(20240611)
  for (i in 1:3) {
    shuffled <- rossi[sample(nrow(rossi)), ]
    g <- cox_fit(rossi_formula, data = shuffled)
    expect_equal(coef(g), coef(fit), tolerance = 1e-12)
    expect_equal(g$var, fit$var, tolerance = 1e-12)
    expect_equal(g$loglik, fit$loglik, tolerance = 1e-12)
    expect_equal(g$score_test, fit$score_test, tolerance = 1e-12)
  }
  # Also with strata, whose rows the shuffle interleaves.
  s1 <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi, strata = mar)
  s2 <- cox_fit(cbind(week, arrest) ~ age + prio, data = shuffled, strata = mar)
  expect_equal(coef(s2), coef(s1), tolerance = 1e-12)
})

test_that("coefficients follow the user's column order", {
  x <- rossi_x[, c("finyes", "age", "prio")]
  fit <- cox_fit(x, rossi$week, rossi$arrest)
  perm <- c(3, 1, 2)
  g <- cox_fit(x[, perm], rossi$week, rossi$arrest)
  expect_identical(names(coef(g)), colnames(x)[perm])
  expect_equal(coef(g), coef(fit)[perm], tolerance = 1e-10)
  expect_equal(g$var, fit$var[perm, perm], tolerance = 1e-10)
  expect_identical(rownames(g$var), colnames(x)[perm])
  # Unnamed columns are named x1, x2, ...; a bare vector is "x".
  expect_identical(names(coef(cox_fit(unname(x), rossi$week, rossi$arrest))),
                   c("x1", "x2", "x3"))
  expect_identical(names(coef(cox_fit(rossi$age, rossi$week, rossi$arrest))),
                   "x")
})

test_that("a stratified fit maximises the sum of per-stratum likelihoods", {
  x <- rossi_x[, c("age", "prio")]
  for (ties in c("efron", "breslow")) {
    fit <- cox_fit(x, rossi$week, rossi$arrest, strata = rossi$wexp,
                   ties = ties)
    ll <- function(b) ref_loglik(b, rossi$week, rossi$arrest, x,
                                   strata = rossi$wexp, ties = ties)
    opt <- optim(c(0, 0), ll, function(b) num_grad(ll, b), method = "BFGS",
                 control = list(fnscale = -1, reltol = 1e-14))
    expect_equal(unname(coef(fit)), opt$par, tolerance = 1e-6, info = ties)
    expect_gte(fit$loglik[2], opt$value - 1e-9)
    expect_equal(fit$loglik[2], ll(coef(fit)), tolerance = 1e-12, info = ties)
    expect_lt(max(abs(num_grad(ll, coef(fit)))), 1e-5)
    expect_equal(unname(fit$var), unname(solve(-hess(ll, coef(fit)))),
                 tolerance = 1e-5, info = ties)
    # Stratifying changes the model.
    plain <- cox_fit(x, rossi$week, rossi$arrest, ties = ties)
    expect_gt(max(abs(coef(plain) - coef(fit))), 1e-3)
  }
  # The stratum labels matter only through which rows share them.
  a <- cox_fit(x, rossi$week, rossi$arrest, strata = rossi$wexp)
  b <- cox_fit(x, rossi$week, rossi$arrest,
               strata = ifelse(rossi$wexp == "yes", 100, -7.5))
  expect_identical(coef(a), coef(b))
  # Numbering the strata the other way round only reorders the sums.
  b <- cox_fit(x, rossi$week, rossi$arrest,
               strata = ifelse(rossi$wexp == "yes", -7.5, 100))
  expect_equal(coef(a), coef(b), tolerance = 1e-12)
})

test_that("Efron's and Breslow's methods give their own likelihoods", {
  x <- rossi_x[, "prio"]
  for (ties in c("efron", "breslow")) {
    fit <- cox_fit(x, rossi$week, rossi$arrest, ties = ties)
    expect_identical(fit$ties, ties)
    expect_equal(fit$loglik,
                 c(ref_loglik(0, rossi$week, rossi$arrest, x, ties = ties),
                   ref_loglik(coef(fit), rossi$week, rossi$arrest, x,
                                ties = ties)), tolerance = 1e-12)
  }
  # A unique partial match is accepted.
  expect_identical(cox_fit(x, rossi$week, rossi$arrest, ties = "bres")$ties,
                   "breslow")
})

test_that("an offset of c * x shifts the coefficient of x by -c", {
  x <- rossi_x[, c("finyes", "age", "prio")]
  ctl <- cox_control(eps = 1e-12)
  fit <- cox_fit(x, rossi$week, rossi$arrest, control = ctl)
  for (c in c(0.3, -0.05)) {
    g <- cox_fit(x, rossi$week, rossi$arrest, offset = c * x[, "age"],
                 control = ctl)
    expect_equal(coef(g), coef(fit) - c(0, c, 0), tolerance = 1e-8)
    expect_equal(g$var, fit$var, tolerance = 1e-8)
  }
  # A constant offset cancels from the partial likelihood.
  g <- cox_fit(x, rossi$week, rossi$arrest, offset = rep(2.5, 432),
               control = ctl)
  expect_equal(coef(g), coef(fit), tolerance = 1e-8)
  expect_equal(g$loglik, fit$loglik, tolerance = 1e-12)
})

test_that("integer weights equal replicated rows", {
  x <- rossi_x[, c("finyes", "age", "prio")]
  set.seed(7)
  w <- sample(0:3, nrow(x), replace = TRUE)
  rows <- rep(seq_len(nrow(x)), w)
  fw <- cox_fit(x, rossi$week, rossi$arrest, weights = w, ties = "breslow")
  fr <- cox_fit(x[rows, ], rossi$week[rows], rossi$arrest[rows],
                ties = "breslow")
  expect_equal(coef(fw), coef(fr), tolerance = 1e-8)
  expect_equal(fw$var, fr$var, tolerance = 1e-8)
  expect_equal(fw$loglik, fr$loglik, tolerance = 1e-12)
  # Events of weight zero are not counted as events.
  expect_identical(fw$nevent, sum(rossi$arrest == 1 & w > 0))
  # Weights of 1 are the unweighted fit.
  expect_identical(coef(cox_fit(x, rossi$week, rossi$arrest,
                                weights = rep(1, 432))),
                   coef(cox_fit(x, rossi$week, rossi$arrest)))
})

test_that("a row of weight zero counts as absent", {
  # Zero-weight events inside tie groups, where Efron's terms would see them
  # through the group's mean event weight, and censored rows.
  x <- rossi_x[, c("age", "prio")]
  events <- which(rossi$arrest == 1)
  tied <- events[duplicated(rossi$week[events]) |
                   duplicated(rossi$week[events], fromLast = TRUE)]
  zero <- c(tied[c(1, 5, 9, 20)], which(rossi$arrest == 0)[1:3])
  w <- replace(rep(1, 432), zero, 0)
  fw <- cox_fit(x, rossi$week, rossi$arrest, weights = w)
  fd <- cox_fit(x[-zero, ], rossi$week[-zero], rossi$arrest[-zero])
  for (el in c("coefficients", "var", "loglik", "score_test", "nevent"))
    expect_identical(fw[[el]], fd[[el]], info = el)
  expect_identical(fw$n, 432L)
  # An event of weight zero at the last time, alone in its risk set.
  t <- c(5, 3, 8, 2, 7, 3)
  s <- c(1, 0, 1, 1, 0, 1)
  z <- cbind(c(1, 2, 3, 4, 5, 6), c(0, 1, 0, 1, 1, 0))
  expect_no_warning(
    g <- cox_fit(z, t, s, weights = c(1, 1, 0, 1, 1, 1)))
  expect_identical(coef(g), coef(cox_fit(z[-3, ], t[-3], s[-3])))
})

test_that("the null model evaluates the offsets alone", {
  off <- 0.1 * rossi$prio
  fit <- cox_fit(matrix(0, 432, 0), rossi$week, rossi$arrest, offset = off)
  expect_identical(coef(fit), numeric(0))
  expect_identical(dim(vcov(fit)), c(0L, 0L))
  expect_identical(fit$rank, 0L)
  expect_true(fit$converged)
  expect_equal(fit$loglik,
               rep(ref_loglik(numeric(0), rossi$week, rossi$arrest,
                                matrix(0, 432, 0), offset = off), 2),
               tolerance = 1e-12)
  expect_identical(unname(fit$lr_test[c("statistic", "df")]), c(0, 0))
  expect_identical(confint(fit), matrix(numeric(0), 0, 2,
                                        dimnames = list(NULL, c("2.5 %", "97.5 %"))))
  expect_output(print(fit), "Null model: log partial likelihood=")
  expect_output(print(summary(fit)), "Likelihood ratio test")
})

test_that("non-convergence is a warning, told apart from a late halved step", {
  expect_warning(
    fit <- cox_fit(rossi_x, rossi$week, rossi$arrest,
                   control = cox_control(max_iter = 1)),
    "^cox_fit did not converge in 1 iteration$")
  expect_false(fit$converged)
  expect_identical(fit$iter, 1L)
  expect_identical(fit$flag, 1000L)
  expect_output(print(fit), "did not converge in 1 iteration$")

  # This fit halves its step in iteration 1 and meets the convergence test
  # in iteration 2, so the result code is 1000 although it converged.
  x <- c(0.5, -0.1, 1.1, -1.4, 1.1, -0.5, -1, 0.1)
  ctl <- function(m) cox_control(max_iter = m, eps = 0.01)
  expect_no_warning(free <- cox_fit(x, 1:8, rep(1, 8), init = -3,
                                    control = ctl(30)))
  expect_identical(free$flag, 1000L)
  expect_identical(free$iter, 2L)
  expect_true(free$converged)
  # With exactly two iterations allowed it still converged; with one not.
  expect_no_warning(tight <- cox_fit(x, 1:8, rep(1, 8), init = -3,
                                     control = ctl(2)))
  expect_true(tight$converged)
  expect_identical(tight$iter, 2L)
  expect_identical(coef(tight), coef(free))
  expect_warning(short <- cox_fit(x, 1:8, rep(1, 8), init = -3,
                                  control = ctl(1)), "did not converge")
  expect_false(short$converged)
})

test_that("max_iter = 0 returns the model at init without iterating", {
  b0 <- c(-0.3, -0.05, 0.1)
  x <- rossi_x[, c("finyes", "age", "prio")]
  expect_no_warning(
    fit <- cox_fit(x, rossi$week, rossi$arrest, init = b0,
                   control = cox_control(max_iter = 0)))
  expect_identical(unname(coef(fit)), b0)
  expect_false(fit$converged)
  expect_identical(fit$iter, 0L)
  ll <- function(b) ref_loglik(b, rossi$week, rossi$arrest, x)
  expect_equal(fit$loglik, rep(ll(b0), 2), tolerance = 1e-12)
  expect_identical(fit$lr_test[["statistic"]], 0)
  expect_equal(unname(fit$var), unname(solve(-hess(ll, b0))),
               tolerance = 1e-5)
  # The score test at init is the same as when the fit iterates.
  full <- cox_fit(x, rossi$week, rossi$arrest, init = b0)
  expect_identical(fit$score_test, full$score_test)
  expect_output(print(fit), "No iterations were run")
})

test_that("a covariate that depends on the others is reported as aliased", {
  x <- rossi_x[, c("finyes", "age", "prio")]
  dup <- cbind(x, age2 = 2 * x[, "age"], prio_copy = x[, "prio"])
  expect_warning(
    fit <- cox_fit(dup, rossi$week, rossi$arrest),
    "singular \\(rank 3 of 5\\).*'age2', 'prio_copy'")
  base <- cox_fit(x, rossi$week, rossi$arrest)
  expect_identical(fit$aliased, c(finyes = FALSE, age = FALSE, prio = FALSE,
                                  age2 = TRUE, prio_copy = TRUE))
  expect_identical(fit$rank, 3L)
  expect_true(fit$converged)
  # The aliased coefficients are NA, as in lm(), with their starting value
  # kept; the others are the fit without them.
  expect_identical(unname(coef(fit)[4:5]), c(NA_real_, NA_real_))
  expect_identical(unname(fit$init), c(0, 0, 0, 0, 0))
  expect_equal(coef(fit)[1:3], coef(base), tolerance = 1e-8)
  expect_equal(fit$loglik, base$loglik, tolerance = 1e-12)
  expect_identical(unname(fit$var[4:5, ]), matrix(0, 2, 5))
  v <- vcov(fit)
  expect_true(all(is.na(v[4:5, ])) && all(is.na(v[, 4:5])))
  expect_equal(v[1:3, 1:3], base$var, tolerance = 1e-8)
  expect_identical(vcov(fit, complete = FALSE), fit$var[1:3, 1:3])
  expect_identical(coef(fit, complete = FALSE), coef(fit)[1:3])
  expect_true(all(is.na(confint(fit)[4:5, ])))
  for (test in c("lr_test", "wald_test", "score_test"))
    expect_identical(fit[[test]][["df"]], 3, info = test)
  expect_equal(fit$wald_test, base$wald_test, tolerance = 1e-8)
  expect_identical(attr(logLik(fit), "df"), 3L)
  s <- summary(fit)
  expect_true(all(is.na(s$coefficients[4:5, c("se(coef)", "z", "Pr(>|z|)")])))
  expect_identical(unname(s$coefficients[4:5, "coef"]), c(NA_real_, NA_real_))
  expect_output(print(s), "Not estimated \\(aliased with other covariates\\): age2, prio_copy")

  # A covariate that is constant has no information at all.
  expect_warning(cfit <- cox_fit(cbind(x, one = 1), rossi$week, rossi$arrest),
                 "'one'")
  expect_identical(unname(cfit$aliased), c(FALSE, FALSE, FALSE, TRUE))
})

test_that("a not non-negative definite information is a warning", {
  # A pivot tolerance of 0 keeps the rounding error of an exactly dependent
  # pair, which can come out negative. Which multiples of a column do that
  # depends on rounding; the warning must follow the result code either way.
  x <- rossi_x[, "age"]
  negative <- 0
  for (k in c(0.3, 3, 1 / 3, 1.1, 0.1, 7)) {
    fit <- with_warnings(
      cox_fit(cbind(a = x, b = k * x), rossi$week, rossi$arrest,
              control = cox_control(max_iter = 0, toler = 0)))
    warnings <- attr(fit, "warnings")
    has_warning <- any(grepl("not non-negative definite", warnings))
    expect_identical(has_warning, fit$flag < 0, info = paste("k =", k))
    negative <- negative + (fit$flag < 0)
  }
  expect_gt(negative, 0)
})

test_that("the methods agree with the fit", {
  fit <- cox_fit(rossi_formula, data = rossi)
  nm <- colnames(rossi_x)
  expect_identical(names(coef(fit)), nm)
  expect_identical(dimnames(vcov(fit)), list(nm, nm))
  expect_identical(vcov(fit), fit$var)

  ll <- logLik(fit)
  expect_s3_class(ll, "logLik")
  expect_identical(as.numeric(ll), fit$loglik[2])
  expect_identical(attr(ll, "df"), 7L)
  expect_identical(attr(ll, "nobs"), 114L)
  expect_identical(nobs(fit), 114L)
  expect_equal(AIC(fit), -2 * fit$loglik[2] + 2 * 7)
  expect_equal(BIC(fit), -2 * fit$loglik[2] + log(114) * 7)

  se <- sqrt(diag(fit$var))
  ci <- confint(fit)
  expect_identical(dimnames(ci), list(nm, c("2.5 %", "97.5 %")))
  expect_equal(ci[, 1], coef(fit) - qnorm(0.975) * se)
  expect_equal(ci[, 2], coef(fit) + qnorm(0.975) * se)
  ci90 <- confint(fit, parm = c("age", "prio"), level = 0.9)
  expect_identical(dimnames(ci90), list(c("age", "prio"), c("5 %", "95 %")))
  expect_equal(ci90[, 2], coef(fit)[c("age", "prio")] +
                 qnorm(0.95) * se[c("age", "prio")])
  expect_identical(confint(fit, 2:3), ci[2:3, ])
  expect_error(confint(fit, level = 1.5), "'level'")

  s <- summary(fit)
  expect_s3_class(s, "summary.cox_fit")
  expect_equal(unname(s$coefficients[, "z"]), unname(coef(fit) / se))
  expect_equal(unname(s$coefficients[, "Pr(>|z|)"]),
               unname(2 * pnorm(-abs(coef(fit) / se))))
  expect_equal(unname(s$conf.int[, "lower .95"]), unname(exp(ci[, 1])))
  expect_equal(unname(s$conf.int[, "exp(-coef)"]), unname(exp(-coef(fit))))
  expect_identical(colnames(summary(fit, conf.int = 0.9)$conf.int)[3:4],
                   c("lower .9", "upper .9"))
  expect_identical(s$waldtest, fit$wald_test)

  expect_output(print(fit), "finyes +-0\\.3794")
  expect_output(print(fit), "Likelihood ratio test=33\\.27 on 7 df, p=2\\.362e-05")
  expect_output(print(fit), "n= 432, number of events= 114")
  expect_output(print(fit), "cox_fit\\(rossi_formula, data = rossi\\)")
  out <- capture.output(print(s))
  expect_match(out, "^prio +0\\.09150 +1\\.09581 +0\\.02865 +3\\.194", all = FALSE)
  expect_match(out, "^finyes +0\\.6843 +1\\.4614 +0\\.4702 +0\\.9957", all = FALSE)
  expect_match(out, "Likelihood ratio test= 33\\.27 on 7 df", all = FALSE)
  expect_match(out, "Wald test += 32\\.11 on 7 df", all = FALSE)
  expect_match(out, "Score \\(logrank\\) test = 33\\.53 on 7 df", all = FALSE)
  expect_match(out, "Efron", all = FALSE)
})

test_that("rows with missing values are dropped by na.action and counted", {
  d <- rossi
  d$age[c(5, 40)] <- NA
  d$prio[7] <- NA
  fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = d)
  keep <- -c(5, 7, 40)
  ref <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi[keep, ])
  expect_identical(coef(fit), coef(ref))
  expect_identical(fit$n, 429L)
  expect_identical(unname(c(fit$na.action)), c(5L, 7L, 40L))
  expect_s3_class(fit$na.action, "omit")
  expect_output(print(fit), "3 observations deleted due to missingness")
  expect_null(ref$na.action)
  ex <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = d,
                na.action = na.exclude)
  expect_s3_class(ex$na.action, "exclude")
  expect_error(cox_fit(cbind(week, arrest) ~ fin + age + prio, data = d,
                       na.action = na.fail), "missing values")
  # A missing stratum drops its row too.
  s <- rossi$fin
  s[3] <- NA
  sf <- cox_fit(cbind(week, arrest) ~ age, data = rossi, strata = s)
  expect_identical(sf$n, 431L)
  expect_identical(coef(sf), coef(cox_fit(cbind(week, arrest) ~ age,
                                          data = rossi[-3, ],
                                          strata = fin)))
  # subset works as in lm.
  sub <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi,
                 subset = fin == "yes")
  expect_identical(sub$n, 216L)
})

test_that("the user's objects are left as they were", {
  d <- rossi
  d$w <- rep(c(1, 2), 216)
  d$o <- rossi$prio / 10
  d$s <- rep(1:3, 144)
  d0 <- d
  x <- rossi_x
  x0 <- x
  tm <- as.double(rossi$week)
  st <- rossi$arrest
  w <- d$w
  off <- d$o
  strata <- d$s
  init <- rep(0.01, 7)
  copies <- list(tm, st, w, off, strata, init)
  cox_fit(rossi_formula, data = d, weights = w, offset = o, strata = s)
  cox_fit(x, tm, st, weights = w, offset = off, strata = strata, init = init)
  cox_fit(x, tm, st, weights = w, ties = "breslow",
          control = cox_control(max_iter = 0))
  expect_identical(d, d0)
  expect_identical(x, x0)
  expect_identical(list(tm, st, w, off, strata, init), copies)
})

test_that("logical status and covariates are accepted as 0/1", {
  a <- cox_fit(cbind(rossi$age, as.double(rossi$fin == "yes")), rossi$week,
               rossi$arrest)
  b <- cox_fit(cbind(rossi$age, rossi$fin == "yes"), rossi$week,
               rossi$arrest == 1)
  expect_identical(coef(a), coef(b))
  expect_identical(nobs(b), 114L)
})

test_that("update refits with a changed formula or changed arguments", {
  fit <- cox_fit(cbind(week, arrest) ~ fin + age, data = rossi)
  expect_identical(fit$call, quote(cox_fit(cbind(week, arrest) ~ fin + age,
                                           data = rossi)))
  # The stored call evaluates to the same fit.
  expect_identical(coef(eval(fit$call)), coef(fit))

  grown <- update(fit, . ~ . + prio)
  direct <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
  expect_identical(coef(grown), coef(direct))
  expect_identical(grown$loglik, direct$loglik)

  breslow <- update(fit, ties = "breslow")
  expect_identical(coef(breslow),
                   coef(cox_fit(cbind(week, arrest) ~ fin + age, data = rossi,
                                ties = "breslow")))
  expect_false(isTRUE(all.equal(coef(breslow), coef(fit))))

  expect_identical(deparse(update(fit, . ~ . - age, evaluate = FALSE)),
                   "cox_fit(cbind(week, arrest) ~ fin, data = rossi)")
  m <- cox_fit(as.matrix(rossi[, c("age", "prio")]), rossi$week, rossi$arrest)
  expect_error(update(m, . ~ . + fin), "'formula.' needs a fit made by the formula method")
})

# Forty observations with distinct times; 'order' falls with time, so at
# every event the subject who fails has the largest value of its risk set
# and the likelihood rises towards its supremum as the coefficient grows.
sep_data <- local({
  set.seed(11)
  n <- 40
  time <- rexp(n)
  status <- replace(rbinom(n, 1, 0.8), which.min(time), 1)
  list(time = time, status = status,
       x = cbind(order = -rank(time), noise = rnorm(n)))
})

# Every covariate j with a sign s such that, at each event, the subject
# who fails has the largest s * x_j of its risk set (and no tied event has
# a smaller one): the likelihood then rises without bound in s * beta_j
# whatever the other coefficients are. An O(n^2) count over risk sets.
monotone_covariates <- function(x, time, status) {
  x <- as.matrix(x)
  hits <- vapply(seq_len(ncol(x)), function(j) {
    any(vapply(c(-1, 1), function(s) {
      v <- s * x[, j]
      all(vapply(which(status == 1), function(i)
        v[i] >= max(v[time >= time[i]]), TRUE))
    }, TRUE))
  }, TRUE)
  colnames(x)[hits]
}

test_that("a coefficient that runs off to infinity is warned about by name", {
  d <- sep_data
  expect_identical(monotone_covariates(d$x, d$time, d$status), "order")
  # All events in one group of a binary covariate: the textbook monotone
  # likelihood, here among the Rossi covariates.
  rx <- rossi_x[, c("age", "prio")]
  arrested <- as.double(rossi$arrest == 1 | seq_len(432) %% 7 == 0)
  expect_identical(monotone_covariates(cbind(rx, arrested), rossi$week,
                                       rossi$arrest), "arrested")
  cases <- list(
    list(x = d$x, time = d$time, status = d$status, name = "order",
         ctl = cox_control()),
    list(x = d$x[, "order", drop = FALSE], time = d$time, status = d$status,
         name = "order", ctl = cox_control(max_iter = 25)),
    list(x = cbind(rx, arrested), time = rossi$week, status = rossi$arrest,
         name = "arrested", ctl = cox_control()),
    # Run on until the coefficient's information falls below the pivot
    # tolerance: it is still reported as infinite, with the value reached,
    # and not as depending on the other covariates.
    list(x = cbind(rx, arrested), time = rossi$week, status = rossi$arrest,
         name = "arrested", ctl = cox_control(eps = 0, max_iter = 60),
         lost = TRUE))
  for (cs in cases) {
    fit <- with_warnings(cox_fit(cs$x, cs$time, cs$status,
                                 control = cs$ctl))
    warnings <- attr(fit, "warnings")
    hit <- grep("may be infinite", warnings, value = TRUE)
    expect_length(hit, 1L)
    expect_match(hit, paste0("'", cs$name, "'"))
    expect_identical(names(which(fit$infinite)),
                     monotone_covariates(cs$x, cs$time, cs$status))
    expect_false(any(grepl("singular", warnings)))
    expect_identical(fit$aliased[[cs$name]], isTRUE(cs$lost))
    expect_gt(abs(coef(fit)[[cs$name]]), 10)
    expect_output(print(fit), paste0("may be infinite.*", cs$name))
  }
})

test_that("ordinary fits raise no alarm of an infinite coefficient", {
  expect_no_warning(fit <- cox_fit(rossi_formula, data = rossi))
  expect_false(any(fit$infinite))
  # Strong effects, ties, strata and a few iterations short of convergence.
  set.seed(3)
  for (k in 1:40) {
    n <- sample(20:150, 1)
    p <- sample(1:4, 1)
    x <- matrix(rnorm(n * p), n)
    x[, 1] <- x[, 1] * 10^runif(1, -2, 2)
    eta <- drop(x %*% (rnorm(p, sd = 1.5) / apply(x, 2, sd)))
    time <- round(rexp(n, exp(eta)), sample(0:2, 1))
    status <- replace(rbinom(n, 1, 0.7), 1, 1)
    strata <- sample(1:2, n, replace = TRUE)
    if (length(monotone_covariates(x, time, status))) next
    fit <- cox_fit(x, time, status, strata = if (k %% 2) strata)
    expect_false(any(fit$infinite), info = paste("fit", k))
    short <- suppressWarnings(cox_fit(x, time, status,
                                      control = cox_control(max_iter = 2)))
    expect_false(any(short$infinite), info = paste("short fit", k))
  }
})

test_that("a likelihood that no coefficient can change is said to be so", {
  # One observation; and every observation in a stratum of its own.
  cases <- list(
    list(x = 1, time = 5, status = 1, strata = NULL),
    list(x = cbind(a = c(1, 2, 3), b = c(0, 1, 1)), time = c(1, 2, 3),
         status = c(1, 1, 0), strata = 1:3),
    list(x = matrix(0, 1, 0), time = 2, status = 1, strata = NULL))
  for (cs in cases) {
    fit <- with_warnings(cox_fit(cs$x, cs$time, cs$status,
                                 strata = cs$strata))
    warnings <- attr(fit, "warnings")
    expect_false(any(grepl("converge", warnings)))
    expect_identical(fit$loglik, c(0, 0))
    out <- capture.output(print(fit))
    expect_false(any(grepl("converge", out)))
    expect_match(out, "no event has another observation in its risk set",
                 all = FALSE)
    if (NCOL(cs$x) > 0L) {
      expect_length(warnings, 1L)
      expect_match(warnings, "no event has another observation in its risk set")
      expect_true(all(is.na(coef(fit))))
    }
  }
})

test_that("a large offset that is constant within strata cancels", {
  x <- rossi_x[, c("finyes", "age", "prio")]
  ctl <- cox_control(eps = 1e-12)
  fit <- cox_fit(x, rossi$week, rossi$arrest, control = ctl)
  sfit <- cox_fit(x, rossi$week, rossi$arrest, strata = rossi$wexp,
                  control = ctl)
  by_stratum <- ifelse(rossi$wexp == "yes", 800, -900)
  cases <- list(
    list(offset = rep(800, 432), strata = NULL, ref = fit),
    list(offset = rep(-800, 432), strata = NULL, ref = fit),
    list(offset = by_stratum, strata = rossi$wexp, ref = sfit),
    # A large constant on top of an ordinary offset is the ordinary offset.
    list(offset = 1e4 + 0.3 * x[, "age"], strata = NULL,
         ref = cox_fit(x, rossi$week, rossi$arrest,
                       offset = 0.3 * x[, "age"], control = ctl)))
  for (cs in cases) {
    expect_no_warning(g <- cox_fit(x, rossi$week, rossi$arrest,
                                   offset = cs$offset, strata = cs$strata,
                                   control = ctl))
    expect_equal(coef(g), coef(cs$ref), tolerance = 1e-8)
    expect_equal(g$var, cs$ref$var, tolerance = 1e-8)
    expect_equal(g$loglik, cs$ref$loglik, tolerance = 1e-10)
  }
})

test_that("more covariates than the risk sets can carry are not all estimated", {
  set.seed(5)
  n <- 50
  x <- matrix(rnorm(n * 55), n)
  time <- rexp(n)
  status <- replace(rbinom(n, 1, 0.8), which.min(time), 1)
  fit <- with_warnings(cox_fit(x, time, status))
  expect_match(attr(fit, "warnings"), "singular \\(rank 49 of 55\\)",
               all = FALSE)
  # The information is a sum over risk sets of covariances of the rows in
  # them; all rows lie in the first risk set, so its rank is at most
  # n - 1, and that of the rows' differences.
  carried <- qr(sweep(x, 2, x[n, ]))$rank
  expect_identical(carried, 49L)
  expect_lte(fit$rank, carried)
  expect_identical(fit$lr_test[["df"]], as.double(fit$rank))
  expect_identical(sum(!fit$aliased), fit$rank)
  expect_true(all(is.na(coef(fit)[fit$aliased])))
  # The coefficients that are not estimated stay at their starting values,
  # so the log likelihood at the start is that of the whole of 'init'.
  b0 <- rnorm(55, sd = 0.02)
  held <- with_warnings(cox_fit(x, time, status, init = b0))
  expect_lte(held$rank, carried)
  expect_equal(held$loglik[1], ref_loglik(b0, time, status, x),
               tolerance = 1e-12)
  expect_identical(unname(held$init), b0)
})

test_that("a factor in cbind(time, status) is refused, saying why", {
  d <- transform(vd_fit <- data.frame(
    t = c(5, 3, 8, 2, 7, 3), s = c(1, 0, 1, 1, 0, 1),
    a = c(1, 2, 3, 4, 5, 6)), sf = factor(s), tf = factor(t))
  expect_error(cox_fit(cbind(t, sf) ~ a, d),
               "^'status' is a factor: cbind\\(\\) would use its codes")
  expect_error(cox_fit(cbind(t, factor(s)) ~ a, d),
               "^'status' is a factor: cbind\\(\\) would use its codes")
  expect_error(cox_fit(cbind(tf, s) ~ a, d),
               "^'time' is a factor: cbind\\(\\) would use its codes")
  expect_s3_class(cox_fit(cbind(t, as.numeric(as.character(sf))) ~ a, d),
                  "cox_fit")
})

test_that("cox_control() prints and formats its settings", {
  ctl <- cox_control(max_iter = 30, eps = 1e-8)
  out <- capture.output(print(ctl))
  expect_false(any(grepl("attr", out)))
  expect_match(out, "max_iter *= *30", all = FALSE)
  expect_match(out, "eps *= *1e-08", all = FALSE)
  expect_match(format(ctl), "^max_iter = 30, eps = 1e-08, toler = ")
  out <- capture.output(shown <- withVisible(print(ctl)))
  expect_false(shown$visible)
  expect_identical(shown$value, ctl)
})
