# coxfitc_, the likelihood-ratio screen of candidate covariates, called
# through .C in this R process and checked against the fits it is made of.

# Marks array elements the screen must not write.
c_unwritten <- -7e300

# The screen through the package's wrapper, with the work area and the
# statistics filled with the marker, and one statistic slot more than there
# are candidates, to see that it stays.
c_screen <- function(time, status, cand, base = NULL, mode = 1L,
                     n_cand = ncol(cand))
  quolvin64:::entry_coxfitc(time, status, cand, base, mode, n_cand,
                            work_fill = c_unwritten,
                            stats_fill = c_unwritten, stats_extra = 1L)

# Rossi data sorted by week, with many tied arrest weeks. Base covariates
# age and prio; the candidates include a copy of a base column, a column of
# zeros and a column of noise.
c_rossi <- local({
  d <- quolvin64::rossi
  d <- d[order(d$week), ]
  yes <- function(f, level) as.double(f == level)
  set.seed(20240611)
  list(time = as.double(d$week), status = as.integer(d$arrest),
       base = cbind(age = as.double(d$age), prio = as.double(d$prio)),
       cand = cbind(fin = yes(d$fin, "yes"), race = yes(d$race, "other"),
                    wexp = yes(d$wexp, "yes"), mar = yes(d$mar, "married"),
                    paro = yes(d$paro, "yes"), educ = as.double(d$educ),
                    age = as.double(d$age), zero = 0,
                    noise = round(rnorm(nrow(d)), 3)))
})

# Ten distinct times. The first candidate falls with time, so every event
# has the largest value of its risk set and the fit runs to its 20-iteration
# limit with the log likelihood still rising towards 0.
c_small <- list(
  time = as.double(1:10),
  status = c(1L, 1L, 0L, 1L, 1L, 1L, 0L, 1L, 1L, 0L),
  cand = cbind(falling = -(1:10),
               mild = c(0.3, -0.2, 1.1, 0.5, -0.9, 0.1, 0.7, -0.4, 0.2, 0.6),
               zero = 0))

test_that("mode 1: each statistic is 2 (loglik gain) of the candidate's own fit, exactly", {
  for (dat in list(c_rossi, c_small)) {
    s <- c_screen(dat$time, dat$status, dat$cand, mode = 1L)
    k <- ncol(dat$cand)
    for (j in seq_len(k)) {
      f <- call_coxfitx(dat$time, dat$status, dat$cand[, j])
      expect_identical(s$lr_stats[j], 2 * (f$loglik[2] - f$loglik[1]),
                       label = colnames(dat$cand)[j])
    }
    expect_identical(s$lr_stats[k + 1], c_unwritten)
    expect_identical(as.vector(s$candidates), as.double(dat$cand))
    # A column of zeros cannot move from the coefficient 0.
    expect_identical(s$lr_stats[colnames(dat$cand) == "zero"], 0)
  }

  # The falling candidate does stop at the limit: a fit with one iteration
  # fewer or more gives a different statistic.
  f <- call_coxfitx(c_small$time, c_small$status, c_small$cand[, 1])
  expect_identical(f$flag, 1000L)
  expect_identical(f$max_iter, 20L)
  s <- c_screen(c_small$time, c_small$status, c_small$cand)
  for (limit in c(19L, 21L)) {
    g <- call_coxfitx(c_small$time, c_small$status, c_small$cand[, 1],
                      max_iter = limit)
    expect_false(identical(s$lr_stats[1], 2 * (g$loglik[2] - g$loglik[1])))
  }
  # Its likelihood approaches 0 from loglik[0] = sum over the 7 events of
  # -log(size of the risk set).
  expect_equal(s$lr_stats[1], -2 * sum(-log(c(10, 9, 7, 6, 5, 3, 2))),
               tolerance = 1e-7)
})

test_that("mode 1 neither reads nor writes the base covariates; n_base only sizes scratch", {
  r <- c_rossi
  plain <- c_screen(r$time, r$status, r$cand, mode = 1L)
  junk <- matrix(c(NaN, Inf, -Inf, NA), nrow(r$cand), 2)
  s <- c_screen(r$time, r$status, r$cand, base = junk, mode = 1L)
  expect_identical(as.vector(s$base_covariates), as.double(junk))
  expect_identical(s$lr_stats, plain$lr_stats)
})

test_that("the added mode is its base fit and candidate fits in sequence, exactly", {
  r <- c_rossi
  nb <- ncol(r$base)
  n <- length(r$time)
  s <- c_screen(r$time, r$status, r$cand, base = r$base, mode = 0L)

  # Base fit on the caller's columns, which stay centred.
  bf <- call_coxfitx(r$time, r$status, r$base)
  expect_identical(as.vector(s$base_covariates), as.vector(bf$covariates))
  expect_equal(colMeans(matrix(s$base_covariates, n)), c(0, 0),
               tolerance = 1e-12)

  # Each candidate fit sees the base block as the previous fit left it.
  combined <- matrix(0, n, nb + 1)
  combined[, seq_len(nb)] <- bf$covariates
  drift <- FALSE
  expected <- double(ncol(r$cand))
  for (j in seq_len(ncol(r$cand))) {
    combined[, nb + 1] <- r$cand[, j]
    f <- call_coxfitx(r$time, r$status, combined)
    after <- matrix(f$covariates, n)
    drift <- drift || !identical(after[, seq_len(nb)], combined[, seq_len(nb)])
    combined <- after
    expected[j] <- 2 * (f$loglik[2] - bf$loglik[2])
  }
  expect_identical(s$lr_stats[seq_along(expected)], expected)
  expect_true(drift)  # re-centring the base block does change its last bits
  expect_identical(s$lr_stats[length(expected) + 1], c_unwritten)
  expect_identical(as.vector(s$candidates), as.double(r$cand))
  expect_false(identical(s$work, rep(c_unwritten, length(s$work))))

  # Against fits made afresh from the raw columns the statistics agree to
  # rounding; the copy of a base column and the zero column gain nothing.
  base_ll <- call_coxfit2_defaults(r$time, r$status, r$base)$loglik[2]
  fresh <- vapply(seq_len(ncol(r$cand)), function(j)
    2 * (call_coxfit2_defaults(r$time, r$status, cbind(r$base, r$cand[, j]))$loglik[2] -
           base_ll), 0)
  expect_lt(max(abs(s$lr_stats[seq_along(fresh)] - fresh)), 1e-10)
  nothing <- colnames(r$cand) %in% c("age", "zero")
  expect_true(all(abs(s$lr_stats[which(nothing)]) < 1e-8))
  expect_true(all(s$lr_stats[which(!nothing)] > 1e-6))
})

test_that("every mode other than 1 is the added mode", {
  r <- c_rossi
  ref <- c_screen(r$time, r$status, r$cand, base = r$base, mode = 0L)
  for (m in c(2L, -1L, .Machine$integer.max, -.Machine$integer.max)) {
    s <- c_screen(r$time, r$status, r$cand, base = r$base, mode = m)
    for (nm in c("lr_stats", "base_covariates", "work", "candidates"))
      expect_identical(s[[nm]], ref[[nm]], label = paste("mode", m, nm))
  }
  expect_false(identical(ref$lr_stats,
                         c_screen(r$time, r$status, r$cand, mode = 1L)$lr_stats))
})

test_that("with no base covariate every mode gives the statistics of mode 1", {
  for (dat in list(c_rossi, c_small)) {
    one <- c_screen(dat$time, dat$status, dat$cand, mode = 1L)
    for (m in c(0L, 2L, -1L)) {
      s <- c_screen(dat$time, dat$status, dat$cand, mode = m)
      expect_identical(s$lr_stats, one$lr_stats, label = paste("mode", m))
      expect_identical(as.vector(s$candidates), as.double(dat$cand))
    }
  }
})

test_that("without candidates, mode 1 does nothing and the added mode fits only the base", {
  r <- c_rossi
  bf <- call_coxfitx(r$time, r$status, r$base)
  untouched_work <- rep(c_unwritten, 2 * 9 + 3 * 3 + 2 * length(r$time))
  for (k in c(0L, -3L)) {
    s <- c_screen(r$time, r$status, r$cand, base = r$base, mode = 1L,
                  n_cand = k)
    expect_identical(s$lr_stats, c_unwritten)
    expect_identical(s$work, untouched_work)
    expect_identical(as.vector(s$base_covariates), as.double(r$base))
    for (m in c(0L, 2L)) {
      s <- c_screen(r$time, r$status, r$cand, base = r$base, mode = m,
                    n_cand = k)
      expect_identical(s$lr_stats, c_unwritten)
      expect_identical(as.vector(s$base_covariates), as.vector(bf$covariates))
      expect_false(identical(s$work, untouched_work))
      expect_identical(as.vector(s$candidates), as.double(r$cand))
    }
  }
})

test_that("mode 1 on dosages and continuous candidates: every statistic is its own fit's, exactly", {
  # Most fits of this screen run four to a sweep, and the fits of 0/1/2
  # dosages reuse exp results; candidates of every kind, in a count that is
  # not a multiple of four, with a work area that must end as the last
  # candidate's own fit leaves it.
  set.seed(20261221)
  n <- 400
  time <- sort(round(rexp(n, 1 / 20), 1))
  status <- as.integer(runif(n) < 0.7)
  dosage <- function(p) as.double(rbinom(n, 2, p))
  cand <- cbind(d05 = dosage(0.05), normal = rnorm(n), d30 = dosage(0.3),
                rare = as.double(seq_len(n) %in% which(status == 0)[1:5]),
                const = 1, d50 = dosage(0.5), binary = as.double(rbinom(n, 1, 0.2)),
                strong = status + rnorm(n, sd = 0.5), d15 = dosage(0.15),
                normal2 = rnorm(n), falling = -seq_len(n))
  s <- c_screen(time, status, cand, mode = 1L)
  for (j in seq_len(ncol(cand))) {
    f <- call_coxfitx(time, status, cand[, j])
    expect_identical(s$lr_stats[j], 2 * (f$loglik[2] - f$loglik[1]),
                     label = colnames(cand)[j])
  }
  # The last fit by itself, on a work area filled the same way (the tie
  # weights of groups without events are never written).
  last <- quolvin64:::entry_coxfitx(20L, time, status,
                                    as.matrix(cand[, ncol(cand)]), 0,
                                    screen_conv_eps, screen_chol_tol,
                                    fill = c_unwritten)
  expect_identical(s$work, last$work)
  expect_identical(s$lr_stats[ncol(cand) + 1], c_unwritten)
  expect_true(all(is.finite(s$lr_stats[seq_len(ncol(cand))])))
  expect_identical(s$lr_stats[5], 0)
})
