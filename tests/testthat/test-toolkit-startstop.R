# The fitted-model toolkit on (start, stop] fits, against the plain-R loops
# of helper-counting.R: residuals (with collapse), expected counts, the
# Andersen-Gill robust variance, baseline hazard and curves, concordance
# over the pairs at risk, the proportional-hazards test, anova and the tidy
# methods.

ss_fit <- function(d, ...)
  cox_fit(cbind(start, stop, status) ~ a + b + strata(g), data = d,
          weights = w, ...)

test_that("residuals and expected counts follow each row's own interval", {
  d <- cp_data(30, 6)
  x <- d[, c("a", "b")]
  for (ties in c("efron", "breslow")) {
    fit <- ss_fit(d, ties = ties)
    at_init <- ss_fit(d, ties = ties, init = c(0.3, -0.4),
                      control = cox_control(max_iter = 0))
    for (f in list(fit, at_init)) {
      b <- coef(f)
      ref <- cp_row_terms(b, d$start, d$stop, d$status, x, d$g, d$w, ties)
      expect_equal(unname(residuals(f)), ref$martingale, tolerance = 1e-12)
      expect_equal(unname(residuals(f, "score")), ref$score,
                   tolerance = 1e-12, ignore_attr = TRUE)
      expect_equal(unname(predict(f, type = "expected")), ref$expected,
                   tolerance = 1e-12)
      expect_equal(unname(residuals(f, "dfbeta")), ref$score %*% f$var,
                   tolerance = 1e-12, ignore_attr = TRUE)
      # The score residuals add up to the score at the coefficients.
      expect_equal(colSums(residuals(f, "score")),
                   cp_loglik(b, d$start, d$stop, d$status, x, d$g, d$w,
                             NULL, ties)$score,
                   tolerance = 1e-10, ignore_attr = TRUE)
      # Expected counts for new rows over their own (start, stop].
      nd <- d[c(3, 1, 7), ]
      expect_equal(unname(predict(f, nd, type = "expected")),
                   ref$expected[c(3, 1, 7)], tolerance = 1e-12)
    }
    expect_equal(sum(d$w * residuals(fit)), 0, tolerance = 1e-10)
  }

  # collapse sums the rows of each subject, in the order of their first rows.
  fit <- ss_fit(d)
  ref <- cp_row_terms(coef(fit), d$start, d$stop, d$status, x, d$g, d$w)
  m <- residuals(fit, collapse = d$id)
  expect_equal(names(m), as.character(unique(d$id)))
  expect_equal(unname(m), as.vector(tapply(ref$martingale, d$id, sum)))
  sc <- residuals(fit, "score", collapse = d$id)
  expect_equal(unname(sc), unname(rowsum(ref$score, d$id)),
               ignore_attr = TRUE)
  expect_equal(residuals(fit, "dfbeta", collapse = d$id), sc %*% fit$var,
               ignore_attr = TRUE)
  # Rows dropped by na.action are dropped from the labels too.
  na <- d
  na$a[5] <- NA
  fna <- ss_fit(na)
  expect_equal(nrow(residuals(fna, "score", collapse = na$id)),
               length(unique(na$id[-5])))
  e <- expect_error(residuals(fit, "deviance", collapse = d$id),
                    "only the martingale, score and dfbeta")
  expect_equal(e$argument, "collapse")
  expect_error(residuals(fit, collapse = d$id[-1]),
               paste0("'collapse' has ", nrow(d) - 1,
                      " elements but the fit has ", nrow(d), " rows"))
  expect_error(residuals(fit, collapse = replace(d$id, 4, NA)),
               "row 4 is NA")
})

test_that("the Andersen-Gill variance sums each subject's score rows", {
  d <- cp_data(30, 7)
  fit <- cox_fit(cbind(start, stop, status) ~ a + b + strata(g), data = d,
                 weights = w, cluster = id)
  ref <- cp_row_terms(coef(fit), d$start, d$stop, d$status, d[, c("a", "b")],
                      d$g, d$w)
  U <- rowsum(ref$score, d$id)
  expect_equal(unname(vcov(fit)), unname(fit$var %*% crossprod(U) %*% fit$var),
               tolerance = 1e-10)
  expect_equal(fit$n_cluster, 30)
})

test_that("baseline hazard, curves and their risk sets count entries", {
  d <- cp_data(30, 8)
  fit <- ss_fit(d)
  b <- coef(fit)
  bh <- baseline_hazard(fit, centered = FALSE)
  ref <- cp_row_terms(b, d$start, d$stop, d$status, d[, c("a", "b")], d$g,
                      d$w)
  # A censored row's expected count is exp(eta) times the baseline hazard
  # gained over its interval.
  H <- function(t, g) {
    k <- bh$strata == paste0("g=", g) & bh$time <= t
    if (any(k)) max(bh$hazard[k]) else 0
  }
  cens <- which(d$status == 0)
  gain <- vapply(cens, function(i) H(d$stop[i], d$g[i]) -
                   H(d$start[i], d$g[i]), 0)
  eta <- drop(as.matrix(d[cens, c("a", "b")]) %*% b)
  expect_equal(unname(exp(eta) * gain), ref$expected[cens], tolerance = 1e-10)

  cs <- cox_survival(fit, data.frame(a = 0, b = 0, g = "u"))
  cu <- cs$curves[[1]]
  at_risk <- vapply(cu$time, function(t)
    sum(d$w[d$g == "u" & d$start < t & d$stop >= t]), 0)
  expect_equal(cu$n.risk, at_risk)
  expect_equal(cu$cumhaz, bh$hazard[bh$strata == "g=u"], tolerance = 1e-12)
})

test_that("concordance counts only the pairs at risk at the earlier event", {
  for (seed in 1:3) {
    d <- cp_data(25, seed)
    fit <- ss_fit(d)
    lp <- fit$linear.predictors
    cc <- concordance(fit)
    ref <- cp_harrell(d$start, d$stop, d$status, lp, d$g, d$w)
    expect_equal(cc$concordance, ref, tolerance = 1e-12, ignore_attr = TRUE)
    expect_equal(cc$std.err, attr(ref, "std.err"), tolerance = 1e-12)
    # Ties in the predictor count half.
    lp2 <- round(lp, 1)
    ns <- asNamespace("quolvin64")
    got <- ns$harrell_c(d$stop, d$status, lp2, d$w, as.integer(factor(d$g)),
                        d$start)$concordance
    expect_equal(got, cp_harrell(d$start, d$stop, d$status, lp2, d$g, d$w),
                 tolerance = 1e-12, ignore_attr = TRUE)
    expect_equal(concordance(fit, d)$concordance,
                 cp_harrell(d$start, d$stop, d$status, lp, d$g),
                 tolerance = 1e-12, ignore_attr = TRUE)
  }
  # Rows split at the event times compare the same subjects at the same
  # times as the rows they came from.
  d <- cp_data(40, 4)
  s <- split_followup(d, sort(unique(d$stop[d$status == 1])), time = "stop",
                      entry = "start")
  whole <- concordance(ss_fit(d))
  split <- concordance(ss_fit(s))
  expect_gt(whole$counts[["usable"]], 0)
  expect_equal(split$concordance, whole$concordance, tolerance = 1e-12)
  expect_equal(split$counts, whole$counts, tolerance = 1e-12)
})

test_that("the proportional-hazards test is the score test of x g(t)", {
  d <- cp_data(40, 9)
  fit <- cox_fit(cbind(start, stop, status) ~ a + b, data = d, weights = w,
                 control = cox_control(eps = 1e-14))
  # On the rows split at every event time, x g(t) is x g(stop).
  ev <- sort(unique(d$stop[d$status == 1]))
  s <- split_followup(d, ev, time = "stop", entry = "start")
  # The Kaplan-Meier estimate of the event distribution, with the rows at
  # risk at t those with start < t <= stop.
  km <- cumprod(vapply(ev, function(t)
    1 - sum(d$w[d$stop == t & d$status == 1]) /
      sum(d$w[d$start < t & d$stop >= t]), 0))
  et <- d$stop[d$status == 1]
  # Rows whose stop is no event time are at risk at no event time of the
  # split data; their g is never used.
  for (tr in c("identity", "log", "rank", "km")) {
    g <- switch(tr, identity = s$stop, log = log(s$stop),
                rank = rank(et)[match(s$stop, et)],
                km = 1 - km[match(s$stop, ev)])
    g[is.na(g)] <- 0
    z <- cbind(s$a, s$b, s$a * g, s$b * g)
    u <- cp_loglik(c(coef(fit), 0, 0), s$start, s$stop, s$status, z,
                   weights = s$w)
    V <- solve(u$information)
    ref <- drop(u$score %*% V %*% u$score)
    got <- ph_test(fit, tr)$table["GLOBAL", "chisq"]
    expect_equal(got, ref, tolerance = 1e-6, info = tr)
  }
})

test_that("anova, print and the tidy methods take (start, stop] fits", {
  d <- cp_data(30, 10)
  f1 <- cox_fit(cbind(start, stop, status) ~ a, data = d)
  f2 <- cox_fit(cbind(start, stop, status) ~ a + b, data = d)
  tab <- anova(f2)
  expect_equal(tab$loglik[-1], c(f1$loglik[2], f2$loglik[2]))
  expect_equal(anova(f1, f2)$Chisq[2], 2 * (f2$loglik[2] - f1$loglik[2]))
  g <- glance(f2)
  expect_equal(g$nevent, sum(d$status))
  expect_equal(g$concordance, concordance(f2)$concordance)
  a <- augment(f2, d)
  expect_equal(a$.resid, unname(residuals(f2)))
  expect_equal(tidy(f2)$estimate, unname(coef(f2)))
  expect_output(print(f2), "delayed entries= ")
})
