# cox_fit() on (start, stop] data: against Newton-Raphson on the plain-R
# loops of helper-counting.R, the right-censored fit when no row is
# truncated, the split invariance and a time-varying coefficient on split
# data, the fit's way around the copies' cancellation, and its checks.

cp_formula <- cbind(start, stop, status) ~ a + b
# Iterations to the last digits, so that the coefficients show the route's
# precision rather than the stopping rule's.
tight <- cox_control(eps = 1e-14)

test_that("fits of (start, stop] rows match the direct partial likelihood", {
  cases <- expand.grid(seed = 1:2, ties = c("efron", "breslow"),
                       strata = c(FALSE, TRUE), weights = c(FALSE, TRUE),
                       stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    d <- cp_data(25, cs$seed)
    st <- if (cs$strata) d$g
    w <- if (cs$weights) d$w
    fit <- cox_fit(as.matrix(d[, c("a", "b")]), d$stop, d$status,
                   entry = d$start, strata = st, weights = w, ties = cs$ties,
                   control = tight)
    ref <- cp_fit(d$start, d$stop, d$status, d[, c("a", "b")], strata = st,
                  weights = w, ties = cs$ties)
    info <- paste(names(cs), cs, collapse = " ")
    expect_equal(unname(coef(fit)), ref$coefficients, tolerance = 1e-9,
                 info = info)
    expect_equal(fit$loglik[2], ref$loglik, tolerance = 1e-12, info = info)
    expect_equal(unname(vcov(fit)), ref$var, tolerance = 1e-8, info = info)
    expect_equal(fit$loglik[1], cp_loglik(c(0, 0), d$start, d$stop, d$status,
                                          d[, c("a", "b")], st, w, NULL,
                                          cs$ties)$loglik,
                 tolerance = 1e-13, info = info)
    expect_equal(fit$layout, "copies")
  }
  # The formula gives the same fit, with the subjects' rows as clusters.
  d <- cp_data(25, 1)
  f1 <- cox_fit(cbind(start, stop, status) ~ a + b + strata(g), data = d,
                weights = w, cluster = id)
  f2 <- cox_fit(as.matrix(d[, c("a", "b")]), d$stop, d$status,
                entry = d$start, strata = d$g, weights = d$w, cluster = d$id)
  expect_equal(coef(f1), coef(f2))
  expect_equal(vcov(f1), vcov(f2))
  expect_equal(f1$n_entry, sum(d$start > 0 & d$start >= tapply(
    d$stop[d$status == 1], d$g[d$status == 1], min)[d$g]))
  expect_output(print(f1), paste0("n= ", nrow(d), ", number of events= ",
                                  sum(d$status), ", delayed entries= ",
                                  f1$n_entry))
  expect_output(print(summary(f1)), "delayed entries= ")
})

test_that("an event alone in its risk set adds nothing and is allowed", {
  # At time 1 only row 1 is at risk (rows 2 and 3 enter at 1); with
  # nothing else at risk anywhere the likelihood would be flat.
  d <- data.frame(start = c(0, 1, 1, 2, 0.5), stop = c(1, 3, 4, 5, 4.5),
                  status = c(1, 1, 0, 1, 1), a = c(0.3, -1, 0.8, 1.6, 0.1))
  fit <- cox_fit(cbind(start, stop, status) ~ a, data = d,
                 control = tight)
  ref <- cp_fit(d$start, d$stop, d$status, d["a"])
  expect_equal(unname(coef(fit)), ref$coefficients, tolerance = 1e-9)
  expect_equal(fit$loglik[2], ref$loglik, tolerance = 1e-12)
  expect_false(fit$flat)
  alone <- d[c(1, 3), ]
  expect_warning(f1 <- cox_fit(cbind(start, stop, status) ~ a, data = alone),
                 class = "quolvin64_flat")
  expect_true(f1$flat)
})

test_that("entries before every event time leave the right-censored fit", {
  d <- tk_data(40, 3)
  base <- cox_fit(d$x, d$time, d$status, strata = d$strata,
                  weights = d$weights)
  # Entries before the first event time of each stratum truncate nothing.
  first <- tapply(d$time[d$status == 1], d$strata[d$status == 1], min)
  for (entry in list(rep(-5, 40), first[d$strata] - 0.5,
                     pmin(first[d$strata], d$time) - 1e-3)) {
    fit <- cox_fit(d$x, d$time, d$status, strata = d$strata,
                   weights = d$weights, entry = entry)
    expect_equal(coef(fit), coef(base), tolerance = 1e-12)
    expect_equal(fit$loglik, base$loglik, tolerance = 1e-12)
    expect_equal(vcov(fit), vcov(base), tolerance = 1e-12)
    expect_equal(fit$n_entry, 0L)
  }
})

test_that("split follow-up gives the unsplit fit, and time-varying terms", {
  d <- cp_data(30, 5)
  whole <- cox_fit(cp_formula, data = d, weights = w)
  events <- sort(unique(d$stop[d$status == 1]))
  for (at in list(events, c(2.5, 7), "cut")) {
    d$cut <- ifelse(d$id %% 2 == 0, d$start + 0.5, NA)
    s <- split_followup(d, at, time = "stop", entry = "start")
    split <- cox_fit(cp_formula, data = s, weights = w)
    expect_gt(nrow(s), nrow(d))
    expect_equal(coef(split), coef(whole), tolerance = 1e-10)
    expect_equal(split$loglik, whole$loglik, tolerance = 1e-12)
    expect_equal(vcov(split), vcov(whole), tolerance = 1e-10)
  }

  # On right-censored data split at the event times, x:log(stop) is the
  # coefficient of x log(t) at every event time t.
  td <- tk_data(40, 8)
  df <- data.frame(time = td$time, status = td$status, a = td$x[, "a"],
                   b = td$x[, "b"], g = td$strata, w = td$weights)
  s <- split_followup(df, sort(unique(td$time[td$status == 1])))
  tv <- cox_fit(cbind(start, stop, status) ~ a + b + a:log(stop) +
                  b:log(stop) + strata(g), data = s, weights = w)
  theta <- coef(tv)
  f <- function(th) tk_tv_loglik(th, td, log)
  expect_equal(tv$loglik[2], f(theta), tolerance = 1e-12)
  expect_lt(max(abs(num_grad(f, theta))), 1e-6)
})

# Rows at risk early weigh 'ratio' of the censored rows that enter later.
lossy_data <- function(ratio, seed = 1, n_late = 300) {
  set.seed(seed)
  n0 <- 8
  start <- c(rep(0, n0), runif(n_late, 0.5, 9))
  data.frame(start = start,
             stop = c(seq(0.3, 3, length.out = n0),
                      start[-(1:n0)] + runif(n_late, 1, 3)),
             status = c(rep(c(1, 1, 0, 1), 2), integer(n_late)),
             a = rnorm(n0 + n_late), b = runif(n0 + n_late),
             w = c(rep(1, n0), runif(n_late, 0.5, 1.5) / ratio / n_late))
}

test_that("a fit whose copies would cancel too much is taken over the risk sets", {
  for (ratio in c(1e-4, 1e-9, 1e-16, 1e-20)) {
    d <- lossy_data(ratio)
    fit <- cox_fit(cp_formula, data = d, weights = w, control = tight)
    ref <- cp_fit(d$start, d$stop, d$status, d[, c("a", "b")], weights = d$w)
    expect_equal(unname(coef(fit)), ref$coefficients, tolerance = 1e-9,
                 info = format(ratio))
    expect_equal(fit$loglik[2], ref$loglik, tolerance = 1e-12)
    expect_equal(fit$layout, if (ratio > 1e-6) "copies" else "risk_sets")
    # The toolkit's sums follow the fit's layout: the score residuals add
    # up to the score at the fit, about 0.
    expect_lt(max(abs(colSums(residuals(fit, "score")))), 1e-8)
  }
  # When the risk sets would be too large to build, the fit stops.
  ns <- asNamespace("quolvin64")
  d <- lossy_data(1e-20, n_late = 2000)
  d$status[9:2000] <- 1
  e <- expect_error(ns$check_risk_set_layout(d$start, d$stop, d$status,
                                             rep(1L, nrow(d)), 1e4),
                    "would need [0-9,]+ rows",
                    class = "quolvin64_cancellation")
  expect_equal(e$argument, "entry")
})

test_that("(start, stop] fits name the row or subject at fault", {
  d <- cp_data(10, 2)
  rownames(d) <- paste0("r", seq_len(nrow(d)))
  bad <- d
  bad$start[4] <- bad$stop[4]
  e <- expect_error(cox_fit(cp_formula, data = bad),
                    "'entry' must be less than the time: row 'r4' enters",
                    class = "quolvin64_bad_row")
  expect_equal(e$argument, "entry")
  e <- expect_error(cox_fit(as.matrix(d[, c("a", "b")]), d$stop, d$status,
                            entry = replace(d$start, 3, Inf)),
                    "'entry' must be finite: row 3 is Inf")
  expect_error(cox_fit(as.matrix(d[, c("a", "b")]), d$stop, d$status,
                       entry = d$start[-1]),
               "'entry' has 17 elements")
  # A missing entry drops the row as na.action says.
  na <- d
  na$start[2] <- NA
  expect_equal(nobs(cox_fit(cp_formula, data = na)) + 0, sum(d$status[-2]))

  over <- d
  over$id[2] <- over$id[1]
  over$start[2] <- over$start[1]
  e <- expect_error(cox_fit(cp_formula, data = over, cluster = id),
                    paste0("rows r1 and r2 of 'cluster' ", over$id[1]),
                    class = "quolvin64_overlap")
  expect_equal(e$id, over$id[1])
  expect_silent(cox_fit(cp_formula, data = over))
  fs <- d
  fs$start <- factor(fs$start)
  expect_error(cox_fit(cp_formula, data = fs), "'entry' is a factor")
  expect_error(cox_fit(cbind(start, stop, status, a) ~ b, data = d),
               "cbind\\(start, stop, status\\)")
})
