# ph_test() against the score test, from numerical derivatives of a plain
# transcription of the partial likelihood with x g(t) terms added.

test_that("ph_test is the score test of adding x g(t)", {
  d <- tk_data(40, 21)
  ctl <- cox_control(eps = 1e-14)
  pos <- d$weights > 0
  ev_t <- d$time[d$status == 1 & pos]
  km <- function(t) {
    # 1 - Kaplan-Meier over all rows, weighted, at t (right-continuous).
    s <- 1
    for (u in sort(unique(ev_t))) {
      if (u > t) break
      s <- s * (1 - sum(d$weights[pos & d$time == u & d$status == 1]) /
                  sum(d$weights[pos & d$time >= u]))
    }
    1 - s
  }
  transforms <- list(identity = function(t) t, log = log,
                     rank = function(t) mean(rank(ev_t)[ev_t == t]),
                     km = km)
  for (ties in c("efron", "breslow")) {
    fit <- tk_fit(d, ties = ties, control = ctl)
    b <- coef(fit)
    for (tr in names(transforms)) {
      g <- transforms[[tr]]
      f <- function(theta) tk_tv_loglik(theta, d, g, ties)
      theta0 <- c(b, 0, 0)
      U <- num_grad(f, theta0)
      I <- -num_hess(f, theta0)
      sub <- function(j) {
        k <- c(1, 2, 2 + j)
        drop(U[k] %*% solve(I[k, k], U[k]))
      }
      ref <- c(sub(1), sub(2), drop(U %*% solve(I, U)))
      test <- ph_test(fit, transform = tr)
      expect_equal(unname(test$table[, "chisq"]), ref, tolerance = 1e-5,
                   label = paste(ties, tr))
      expect_equal(unname(test$table[, "df"]), c(1, 1, 2))
      expect_equal(unname(test$table[, "p"]),
                   pchisq(ref, c(1, 1, 2), lower.tail = FALSE),
                   tolerance = 1e-4, label = paste(ties, tr))
      expect_equal(test$x, vapply(attr(residuals(fit, "schoenfeld"), "time"),
                                  g, 0), label = paste(ties, tr))
    }
  }
})

test_that("ph_test prints, subsets and plots", {
  fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
  test <- ph_test(fit)
  expect_equal(rownames(test$table), c("finyes", "age", "prio", "GLOBAL"))
  expect_equal(test$y, residuals(fit, "scaledsch"), ignore_attr = TRUE)
  out <- capture.output(print(test))
  expect_true(any(grepl("^GLOBAL", out)))
  expect_equal(rownames(test[2]$table), c("age", "GLOBAL"))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(test, "age"))
  expect_silent(plot(test, 3, resid = FALSE))
  expect_error(plot(test, "educ"), "'covariate' must name")
  expect_error(ph_test(fit, "sqrt"), "'transform' must be one of")
  neg <- cox_fit(c(1, 0, 1, 1), c(-1, 2, 3, 4), c(1, 1, 0, 1))
  expect_error(ph_test(neg, "log"), "positive event times")
})
