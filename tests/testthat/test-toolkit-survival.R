# predict() and cox_survival() against transcriptions of their definitions
# and numerical derivatives.

surv_frame <- function(d) {
  data.frame(t = d$time, s = d$status, a = d$x[, 1], b = d$x[, 2],
             g = d$strata, w = d$weights)
}

test_that("predict gives the linear predictor, risk and their errors", {
  d <- tk_data(30, 11)
  d$offset <- round(seq(-0.3, 0.3, length.out = 30), 2)
  fit <- tk_fit(d)
  b <- coef(fit)
  V <- vcov(fit)
  means <- colMeans(d$x)
  xc <- sweep(d$x, 2L, means)
  cases <- list(
    sample = list(lp = d$offset + drop(xc %*% b), x = xc),
    zero = list(lp = d$offset + drop(d$x %*% b), x = d$x))
  for (ref in names(cases)) {
    cs <- cases[[ref]]
    se <- sqrt(diag(cs$x %*% V %*% t(cs$x)))
    lp <- predict(fit, type = "lp", se.fit = TRUE, reference = ref)
    expect_equal(unname(lp$fit), cs$lp, label = ref)
    expect_equal(unname(lp$se.fit), se, label = ref)
    rk <- predict(fit, type = "risk", se.fit = TRUE, reference = ref)
    expect_equal(unname(rk$fit), exp(cs$lp), label = ref)
    expect_equal(unname(rk$se.fit), exp(cs$lp) * se, label = ref)
  }
  expect_equal(fitted(fit), predict(fit))
})

test_that("expected events and survival follow the baseline hazard", {
  d <- tk_data(30, 12)
  fit <- tk_fit(d)
  m <- tk_martingale(d, coef(fit))
  expect_equal(unname(predict(fit, type = "expected")), d$status - m,
               tolerance = 1e-10)
  expect_equal(unname(predict(fit, type = "survival")), exp(m - d$status),
               tolerance = 1e-10)

  # New rows: exp(x b) times the stratum's hazard at covariates 0.
  df <- surv_frame(d)
  ffit <- cox_fit(cbind(t, s) ~ a + b + strata(g), data = df, weights = w)
  new <- data.frame(t = c(0.5, 3, 3, 8, 20), s = c(0, 1, 0, 1, 0),
                    a = c(0, 1, -1, 0.5, 2), b = c(1, 0, 1, 0, 1),
                    g = c("s1", "s2", "s1", "s1", "s2"))
  ref <- tk_cumhaz(d, coef(ffit))
  H <- vapply(seq_len(nrow(new)), function(i) {
    r <- ref[ref$stratum == new$g[i] & ref$time <= new$t[i], ]
    if (nrow(r)) r$hazard[nrow(r)] else 0
  }, 0)
  ex <- exp(drop(as.matrix(new[, c("a", "b")]) %*% coef(ffit))) * H
  expect_equal(unname(predict(ffit, new, type = "expected")), ex,
               tolerance = 1e-10)
  expect_equal(unname(predict(ffit, new, type = "survival")), exp(-ex),
               tolerance = 1e-10)
  expect_equal(unname(predict(ffit, new, reference = "zero")),
               drop(as.matrix(new[, c("a", "b")]) %*% coef(ffit)))
})

test_that("predict at given times uses the stratum's hazard there", {
  d <- tk_data(30, 16)
  df <- surv_frame(d)
  fit <- cox_fit(cbind(t, s) ~ a + b + strata(g), data = df, weights = w)
  ref <- tk_cumhaz(d, coef(fit))
  hazard_at <- function(g, t) vapply(seq_along(t), function(i) {
    r <- ref[ref$stratum == g[i] & ref$time <= t[i], ]
    if (nrow(r)) r$hazard[nrow(r)] else 0
  }, 0)
  risk <- function(rows) exp(drop(as.matrix(rows[, c("a", "b")]) %*% coef(fit)))
  new <- data.frame(a = c(0, 1, -1), b = c(1, 0, 1), g = c("s1", "s2", "s1"))
  cases <- list(
    new_one_time = list(rows = new, newdata = new, times = 4),
    new_per_row = list(rows = new, newdata = new, times = c(0.5, 3, 20)),
    fit_rows = list(rows = df, newdata = NULL, times = 5))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    at <- rep_len(cs$times, nrow(cs$rows))
    ex <- risk(cs$rows) * hazard_at(cs$rows$g, at)
    got <- predict(fit, cs$newdata, type = "survival", times = cs$times)
    expect_equal(unname(got), exp(-ex), tolerance = 1e-10, label = nm)
    got <- predict(fit, cs$newdata, type = "expected", times = cs$times)
    expect_equal(unname(got), ex, tolerance = 1e-10, label = nm)
  }
  expect_true(is.na(predict(fit, new, type = "survival",
                            times = c(1, NA, 2))[2]))
})

test_that("the toolkit refuses arguments it does not know", {
  fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
  new <- rossi[1:3, ]
  calls <- list(
    list(quote(predict(fit, new, tpye = "risk")), "tpye"),
    list(quote(residuals(fit, tpye = "score")), "tpye"),
    list(quote(concordance(fit, new_data = new)), "new_data"),
    list(quote(tidy(fit, conf_int = TRUE)), "conf_int"),
    list(quote(predict(fit, type = "lp", times = 10)), "times"),
    list(quote(predict(fit, new, type = "survival", times = 1:2)), "times"))
  for (cl in calls) {
    err <- tryCatch(eval(cl[[1L]]), error = identity)
    expect_s3_class(err, "quolvin64_error")
    expect_identical(err$argument, cl[[2L]], label = deparse(cl[[1L]]))
    expect_match(conditionMessage(err), cl[[2L]], fixed = TRUE)
  }
  err <- tryCatch(residuals(fit, "score", TRUE), error = identity)
  expect_match(conditionMessage(err), "residuals() got an unnamed argument",
               fixed = TRUE)
})

test_that("predict on new data goes through the factor coding", {
  fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
  new <- rossi[c(5, 1, 9), ]
  new$fin <- factor(as.character(new$fin))  # one level only
  expect_equal(predict(fit, new), predict(fit)[c(5, 1, 9)],
               ignore_attr = TRUE)
})

test_that("predict reports what it cannot do", {
  d <- tk_data(30, 13)
  fit <- cox_fit(cbind(t, s) ~ a + strata(g), data = surv_frame(d))
  errors <- list(
    list(quote(predict(fit, type = "hazard")), "'type' must be one of"),
    list(quote(predict(fit, type = "expected", se.fit = TRUE)),
         "'se.fit' is available"),
    list(quote(predict(fit, data.frame(a = 1, g = "s9"))),
         "stratum 'g=s9', which the fit does not have"),
    list(quote(predict(fit, data.frame(a = 1, g = "s1"), type = "expected")),
         "must hold the response"),
    list(quote(predict(fit, data.frame(a = 1))), "object 'g' not found"))
  for (e in errors) expect_error(eval(e[[1]]), e[[2]], fixed = TRUE)
  mfit <- tk_fit(d)
  expect_error(predict(mfit, matrix(1, 2, 3)), "has 3 columns")
  expect_equal(predict(mfit, list(x = d$x, strata = d$strata)),
               predict(mfit), ignore_attr = TRUE)
})

test_that("a model without covariates has the product survival curve", {
  d <- tk_data(30, 14, weights = FALSE)
  fit <- cox_fit(cbind(t, s) ~ strata(g), data = surv_frame(d),
                 ties = "breslow")
  cs <- as.data.frame(cox_survival(fit))
  for (g in unique(d$strata)) {
    times <- sort(unique(d$time[d$strata == g & d$status == 1]))
    Y <- vapply(times, function(t) sum(d$strata == g & d$time >= t), 0)
    D <- vapply(times, function(t)
      sum(d$strata == g & d$time == t & d$status == 1), 0)
    got <- cs[cs$strata == paste0("g=", g), ]
    expect_equal(got$time, times)
    expect_equal(got$n.risk, Y)
    expect_equal(got$n.event, D)
    expect_equal(got$surv, cumprod(exp(-D / Y)))
    expect_equal(got$std.err, sqrt(cumsum(D / Y^2)))
  }
})

test_that("the curve's standard error is the delta method with V", {
  d <- tk_data(26, 15)
  fit <- tk_fit(d)
  b <- coef(fit)
  V <- vcov(fit)
  z <- c(0.3, 1)
  stratum <- "s2"
  cumhaz_at <- function(beta) {
    h <- tk_cumhaz(d, beta)
    exp(sum(z * beta)) * h$hazard[h$stratum == stratum]
  }
  G <- Filter(function(g) g$stratum == stratum, tk_groups(d, b))
  v1 <- cumsum(vapply(G, function(g)
    sum(vapply(g$terms, function(tm) g$w2 / tm$D^2, 0)), 0))
  J <- vapply(seq_along(b), function(j) {
    e <- replace(numeric(2), j, 1e-6)
    (cumhaz_at(b + e) - cumhaz_at(b - e)) / 2e-6
  }, numeric(length(G)))
  var_ref <- exp(2 * sum(z * b)) * v1 + rowSums((J %*% V) * J)
  cs <- cox_survival(fit, list(x = matrix(z, 1), strata = stratum))
  got <- as.data.frame(cs)
  expect_equal(got$cumhaz, cumhaz_at(b), tolerance = 1e-10)
  expect_equal(got$std.err^2, var_ref, tolerance = 1e-6)

  # The three kinds of band, from the standard error of the cumulative
  # hazard.
  q <- qnorm(0.95)
  bands <- list(
    "log" = function(L, se) cbind(exp(-L - q * se), pmin(1, exp(-L + q * se))),
    "log-log" = function(L, se) cbind(exp(-L)^exp(q * se / L),
                                      exp(-L)^exp(-q * se / L)),
    "plain" = function(L, se) cbind(pmax(0, exp(-L) * (1 - q * se)),
                                    pmin(1, exp(-L) * (1 + q * se))))
  for (type in names(bands)) {
    got <- as.data.frame(cox_survival(fit, list(x = matrix(z, 1),
                                                strata = stratum),
                                      conf_level = 0.9, conf_type = type))
    expect_equal(cbind(got$lower, got$upper),
                 bands[[type]](got$cumhaz, got$std.err), label = type)
  }
})

test_that("medians, quantiles and summaries read the step curves", {
  fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
  new <- data.frame(fin = c("no", "yes"), age = c(18, 30), prio = c(10, 0))
  cs <- cox_survival(fit, new)
  df <- as.data.frame(cs)
  q <- quantile(cs, c(0.1, 0.5))
  for (i in 1:2) {
    c1 <- df[df$curve == as.character(i), ]
    first <- function(v, lev) c1$time[which(v <= lev)[1L]]
    expect_equal(q$quantile[i, ], c(first(c1$surv, 0.9), first(c1$surv, 0.5)),
                 ignore_attr = TRUE)
    expect_equal(q$lower[i, ], c(first(c1$lower, 0.9), first(c1$lower, 0.5)),
                 ignore_attr = TRUE)
    expect_equal(q$upper[i, ], c(first(c1$upper, 0.9), first(c1$upper, 0.5)),
                 ignore_attr = TRUE)
  }
  expect_true(q$quantile[1, 2] <= 52)
  s <- summary(cs, times = c(0.5, 10, 10.5, 60))$table
  c1 <- df[df$curve == "1", ]
  at10 <- c1[c1$time == 10, ]
  expect_equal(s$surv[1:4], c(1, at10$surv, at10$surv,
                              c1$surv[nrow(c1)]))
  expect_equal(s$n.risk[1:3], c(432, at10$n.risk, c1$n.risk[c1$time == 11]))
  # n.event counts the events between the times asked, in any order; at
  # the event times it is the curve's own count.
  between <- function(lo, hi) sum(c1$n.event[c1$time > lo & c1$time <= hi])
  expect_equal(s$n.event[1:4], c(0, between(0, 10), 0, between(10.5, 60)))
  shuffled <- summary(cs, times = c(60, 10, 0.5))$table
  expect_equal(shuffled$n.event[1:3], c(between(10, 60), between(0.5, 10), 0))
  expect_equal(summary(cs, times = c1$time)$table$n.event[seq_len(nrow(c1))],
               c1$n.event)
  expect_output(print(summary(cs, times = 10)), "std.err: of the cumulative")
  out <- capture.output(print(cs))
  expect_match(out[4], "^1 +432 +114 ")
  expect_length(cs[2], 1L)
  expect_equal(as.data.frame(cs[2]), df[df$curve == "2", ],
               ignore_attr = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(cs))
  expect_error(cox_survival(fit, conf_level = 1), "'conf_level'")
  sfit <- cox_fit(cbind(week, arrest) ~ age + strata(fin), data = rossi)
  no_stratum <- rossi[1:2, ]
  no_stratum$fin[2] <- NA
  expect_error(cox_survival(sfit, no_stratum),
               "row 2 of 'newdata' has no stratum")
  expect_error(quantile(cs, 2), "'probs'")
})

test_that("a stratum without events has a flat curve of no rows", {
  r <- rossi
  r$arrest[r$race == "other"] <- 0
  fit <- cox_fit(cbind(week, arrest) ~ age + prio + strata(race), data = r)
  alone <- cox_fit(cbind(week, arrest) ~ age + prio,
                   data = r[r$race == "black", ])
  expect_equal(coef(fit), coef(alone), tolerance = 1e-8)
  new <- r[c(1, 5, 9), ]
  expect_equal(as.character(new$race), c("black", "other", "black"))
  for (cs in list(cox_survival(fit), cox_survival(fit, new))) {
    other <- cs$curves[[which(cs$strata == "race=other")[1L]]]
    expect_equal(nrow(other), 0L)
    expect_equal(names(other), names(cs$curves[[1L]]))
    expect_equal(cs$events[cs$strata == "race=other"], 0)
    expect_true(all(is.na(quantile(cs, 0.5)$quantile[cs$strata ==
                                                     "race=other"])))
    s <- summary(cs, times = 20)$table
    expect_equal(s$surv[s$curve == s$curve[cs$strata == "race=other"][1L]],
                 1)
  }
  one <- as.data.frame(cox_survival(fit, new[1, ]))
  ref <- as.data.frame(cox_survival(alone, new[1, ]))
  expect_equal(one[, c("time", "surv", "std.err")],
               ref[, c("time", "surv", "std.err")], tolerance = 1e-8)
})

test_that("offsets of new data come from the formula and the argument", {
  r <- rossi[1:150, ]
  in_formula <- cox_fit(cbind(week, arrest) ~ age + offset(log(educ)),
                        data = r)
  as_argument <- cox_fit(cbind(week, arrest) ~ age, data = r,
                         offset = log(educ))
  new <- rossi[151:160, ]
  for (fit in list(in_formula, as_argument)) {
    expect_equal(unname(predict(fit, new, reference = "zero")),
                 log(new$educ) + new$age * coef(fit)[["age"]])
  }
})

test_that("new rows without a time or a stratum predict NA, not 0", {
  fit <- cox_fit(cbind(week, arrest) ~ age + strata(fin), data = rossi)
  new <- rossi[1:4, ]
  new$week[2] <- NA
  new$fin[3] <- NA
  ex <- predict(fit, new, type = "expected")
  expect_equal(is.na(ex), c(FALSE, TRUE, TRUE, FALSE), ignore_attr = TRUE)
  # A censored row: as a new row it sees the same hazard as in the fit.
  expect_equal(ex[4], predict(fit, type = "expected")[4])
})
