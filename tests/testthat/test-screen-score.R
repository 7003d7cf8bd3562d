# The score screen's statistic and its saddlepoint p-values, against the
# plain-R references of helper-score.R.

# Small screens with ties: subjects sorted by time, with a base block of up
# to 3 covariates and candidates of several kinds.
score_case <- function(seed, n, n_times, p) {
  set.seed(seed)
  time <- sort(sample(n_times, n, TRUE) + 0)
  status <- rbinom(n, 1, 0.6)
  status[1L] <- 1L
  zb <- matrix(rnorm(n * p), n, p)
  if (p) zb[, 1L] <- zb[, 1L] + 0.8 * status
  g <- cbind(dosage = rbinom(n, 2, 0.3),
             rare = c(1, rep(0, n - 1)),
             shifted = 1e4 + rnorm(n),
             linked = if (p) zb[, 1L] + rnorm(n, sd = 0.3) else runif(n),
             binary = rbinom(n, 1, 0.5))
  list(time = time, status = as.integer(status), zb = zb, g = g, p = p)
}

score_package <- function(cs) {
  ns <- asNamespace("quolvin64")
  if (!cs$p) {
    terms <- ns$score_terms(cs$time, cs$status)
    return(list(s = ns$score_chunk(cs$g, terms), zc = NULL,
                beta = numeric(0)))
  }
  ctx <- ns$screen_fit_context(cs$time, cs$status)
  fit <- ns$screen_fit(ctx, cs$zb, cs$p)
  zc <- matrix(fit$covariates, length(cs$time), cs$p)
  terms <- ns$score_terms(cs$time, cs$status, zc, fit$beta, fit$var)
  list(s = ns$score_chunk(cs$g, terms), zc = zc, beta = fit$beta,
       terms = terms)
}

score_cases <- expand.grid(seed = 1:2, p = c(0L, 1L, 3L),
                           shape = c("few times", "many ties"))

test_that("U, I_eff and score_z agree with the plain-R Efron sums", {
  for (i in seq_len(nrow(score_cases))) {
    cc <- score_cases[i, ]
    cs <- score_case(cc$seed, 30 + 10 * cc$seed,
                     if (cc$shape == "few times") 12 else 4, cc$p)
    got <- score_package(cs)
    for (j in seq_len(ncol(cs$g))) {
      ref <- ref_score(cs$time, cs$status, cs$g[, j], got$zc, got$beta)
      rel <- function(a, b) abs(a / b - 1)
      info <- paste("case", i, colnames(cs$g)[j])
      expect_lte(rel(got$s$u[j], ref$u), 1e-10, label = info)
      expect_lte(rel(got$s$info[j], ref$info), 1e-10, label = info)
      expect_lte(rel(got$s$z[j], ref$z), 1e-10, label = info)
    }
    # The base fit is the model's maximum.
    if (cc$p) {
      ref_beta <- ref_base_beta(cs$time, cs$status, got$zc)
      expect_lt(max(abs(got$beta - ref_beta)), 1e-6)
      expect_equal(got$terms$m,
                   ref_martingale(cs$time, cs$status, got$zc, got$beta),
                   tolerance = 1e-12)
    }
  }
})

test_that("score_z^2 in mode alone is coxfit2_'s score test from 0", {
  for (seed in 1:4) {
    cs <- score_case(seed, 50, 6, 0L)
    got <- score_package(cs)
    for (j in seq_len(ncol(cs$g))) {
      fit <- call_coxfit2(cs$time, cs$status, cs$g[, j, drop = FALSE],
                          max_iter = 0L)
      expect_lte(abs(got$s$z[j]^2 / fit$score_test - 1), 1e-12)
    }
  }
})

test_that("U is the candidate's sum against the fit's martingale residuals", {
  cs <- score_case(3, 60, 8, 3L)
  d <- data.frame(time = cs$time, status = cs$status, cs$zb)
  fit <- cox_fit(cbind(time, status) ~ X1 + X2 + X3, data = d)
  m <- residuals(fit, "martingale")
  got <- score_package(cs)
  expect_equal(got$s$u, unname(drop(crossprod(cs$g, m))), tolerance = 1e-7)
})

test_that("candidates without information get no statistic", {
  cs <- score_case(4, 40, 10, 1L)
  cs$g <- cbind(constant = rep(2, 40), copy = cs$zb[, 1L] * 3 + 1,
                huge = c(1e200, rep(0, 39)))
  got <- score_package(cs)
  expect_true(all(is.na(got$s$z)))
  # Through the chunk: each gets its reason.
  sc <- quolvin64:::screen_score_complete(cs$g, list(
    terms = got$terms, spa = function() stop("not needed")))
  expect_identical(sc$reason, unname(quolvin64:::screen_reasons[
    c("constant", "aliased", "failed")]))
})

# Saddlepoint p-values.

spa_case <- function(seed, n, p, maf) {
  set.seed(seed)
  time <- sort(rexp(n))
  status <- rbinom(n, 1, 0.1)
  zb <- if (p) matrix(rnorm(n * p), n, p)
  g <- rbinom(n, 2, maf)
  list(time = time, status = as.integer(status), zb = zb, g = g, p = p)
}

test_that("saddlepoint p-values agree with an exact-CGF transcription", {
  ns <- asNamespace("quolvin64")
  cases <- expand.grid(seed = 1:3, p = c(0L, 2L), maf = c(0.05, 0.3))
  for (i in seq_len(nrow(cases))) {
    cs <- spa_case(cases$seed[i], 400, cases$p[i], cases$maf[i])
    zc <- NULL
    if (cs$p) {
      ctx <- ns$screen_fit_context(cs$time, cs$status)
      fit <- ns$screen_fit(ctx, cs$zb, cs$p)
      zc <- matrix(fit$covariates, 400, cs$p)
      terms <- ns$score_terms(cs$time, cs$status, zc, fit$beta, fit$var)
    } else {
      terms <- ns$score_terms(cs$time, cs$status)
    }
    tm <- ns$spa_terms(terms$m, zc)
    for (z in c(-4.5, 2.5, 6)) {
      got <- ns$spa_p_values(z, matrix(cs$g), tm)
      expect_true(is.na(got$reason))
      ref <- ref_spa_p(z, cs$g, zc, terms$m)
      expect_lte(abs(got$p / ref - 1), 1e-5, label = paste(i, z))
    }
    # |z| <= 2 takes the normal p-value.
    got <- ns$spa_p_values(c(1.5, -2), matrix(cs$g, 400, 2), tm)
    expect_identical(got$p, 2 * pnorm(-c(1.5, 2)))
  }
})

test_that("the saddlepoint corrects the normal tail of a rare variant", {
  # Four carriers, two of them with events: the normal p-value is far too
  # small, the saddlepoint's is not; the lower tail lies beyond what the
  # score can reach and is 0.
  ns <- asNamespace("quolvin64")
  set.seed(5)
  n <- 2000
  time <- sort(rexp(n))
  status <- rbinom(n, 1, 0.05)
  terms <- ns$score_terms(time, status)
  tm <- ns$spa_terms(terms$m)
  g <- matrix(0, n, 1)
  g[c(which(status == 1)[20:21], which(status == 0)[c(100, 900)])] <- 1
  s <- ns$score_chunk(g, terms)
  sp <- ns$spa_p_values(s$z, g, tm)
  ref <- ref_spa_p(s$z, g[, 1L], NULL, terms$m)
  expect_gt(s$z, 7)
  expect_gt(sp$p, 1e6 * 2 * pnorm(-abs(s$z)))
  expect_lte(abs(sp$p / ref - 1), 1e-5)
})

test_that("a saddlepoint that fails falls back to the normal p with a reason", {
  ns <- asNamespace("quolvin64")
  set.seed(6)
  n <- 300
  time <- sort(rexp(n))
  status <- rbinom(n, 1, 0.2)
  terms <- ns$score_terms(time, status)
  tm <- ns$spa_terms(terms$m)
  carrier <- matrix(0, n, 1)
  carrier[10] <- 1
  # z beyond what one carrier can reach in either direction: both tails
  # are empty, which is no p-value.
  cases <- list(
    list(z = 40, x = carrier, reason = "tail"),
    list(z = 3, x = matrix(1, n, 1), reason = "variance"))
  for (cc in cases) {
    got <- ns$spa_p_values(cc$z, cc$x, tm)
    expect_identical(got$reason, ns$spa_reasons[[cc$reason]])
    expect_identical(got$p, 2 * pnorm(-cc$z))
  }
  expect_identical(ns$spa_p_values(NA_real_, carrier, tm)$p, NA_real_)
})
