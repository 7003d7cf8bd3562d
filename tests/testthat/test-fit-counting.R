# The two layouts that give the compiled fit (start, stop] risk sets,
# checked through the compiled entry against the plain-R loops of
# helper-counting.R: the entry copies and the risk-set strata, the tie order
# at equal entry and event times, the rounding of the copies' cancellation,
# and the checks of entry times and overlapping rows.

ns <- asNamespace("quolvin64")

# One compiled pass (no iteration) at 'beta' on a layout of the rows.
layout_pass <- function(lay, x, w, beta, ties) {
  o <- order(lay$strata, lay$time, method = "radix")
  r <- lay$row[o]
  res <- call_coxfit2(lay$time[o], lay$status[o], x[r, , drop = FALSE],
                      weights = w[r] * lay$sign[o], strata = lay$strata[o],
                      beta = beta, ties = ties, max_iter = 0L)
  list(loglik = res$loglik[2L], score = res$score,
       information = tryCatch(solve(res$var_matrix), error = function(e) NA))
}

test_that("both layouts give the (start, stop] likelihood, score and information", {
  cases <- expand.grid(seed = 1:3, ties = c("efron", "breslow"),
                       stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    d <- cp_data(25, cases$seed[k])
    x <- as.matrix(d[, c("a", "b")])
    st <- as.integer(factor(d$g))
    status <- as.integer(d$status)
    for (beta in list(c(0, 0), c(0.4, -0.7))) {
      ref <- cp_loglik(beta, d$start, d$stop, d$status, x, st, d$w, NULL,
                       cases$ties[k])
      for (layout in c("entry_copy_layout", "risk_set_layout")) {
        lay <- ns[[layout]](d$start, d$stop, status, st)
        got <- layout_pass(lay, x, d$w, beta, cases$ties[k])
        info <- paste(layout, cases$ties[k], cases$seed[k], beta[1])
        expect_equal(got$loglik, ref$loglik, tolerance = 1e-13, info = info)
        expect_equal(got$score, ref$score, tolerance = 1e-12, info = info)
        expect_equal(got$information, ref$information, tolerance = 1e-12,
                     info = info)
      }
      expect_equal(ns$risk_set_layout_rows(d$start, d$stop, status, st),
                   length(ns$risk_set_layout(d$start, d$stop, status,
                                             st)$row))
    }
  }
})

test_that("a row entering at an event time is not at risk at it", {
  # Row 2 enters at 2, when row 1 has its event, and row 3 later. With row
  # 2 at risk the event's term would be -log(2) at zero coefficients;
  # without it 0, and the only other term is the event at 5 with rows 2 and
  # 3 at risk.
  start <- c(0, 2, 3)
  stop <- c(2, 5, 6)
  status <- c(1L, 1L, 0L)
  x <- matrix(c(0.5, -1, 2), 3)
  for (ties in c("efron", "breslow")) {
    lay <- ns$entry_copy_layout(start, stop, status, rep(1L, 3))
    got <- layout_pass(lay, x, rep(1, 3), 0.3, ties)
    ref <- cp_loglik(0.3, start, stop, status, x, ties = ties)
    expect_equal(got$loglik, ref$loglik, tolerance = 1e-14)
    r <- exp(0.3 * x[, 1])
    expect_equal(got$loglik, 0.3 * x[1] - log(r[1]) +
                   0.3 * x[2] - log(r[2] + r[3]), tolerance = 1e-14)
  }
  # A copy is made only where an event time lies at or before the entry.
  expect_equal(ns$needs_entry_copy(c(0, 1, 2, 3), c(4, 4, 5, 6),
                                   c(0L, 0L, 1L, 1L), rep(1L, 4)),
               c(FALSE, FALSE, FALSE, FALSE))
  expect_equal(ns$needs_entry_copy(c(0, 4, 5, 1), c(4, 6, 7, 5),
                                   c(1L, 0L, 1L, 0L), c(1L, 1L, 1L, 2L)),
               c(FALSE, TRUE, TRUE, FALSE))
})

# Rows at risk early weigh 'ratio' of the rows that enter later, which are
# censored: every event term comes from the early risk sets, which the
# copies reach only after subtracting everything that entered later.
cancellation_case <- function(ratio, seed = 2, n_late = 400) {
  set.seed(seed)
  n_early <- 6
  start <- c(rep(0, n_early), runif(n_late, 0.5, 9))
  stop <- c(seq(0.3, 3, length.out = n_early),
            start[-(1:n_early)] + runif(n_late, 1, 3))
  status <- c(rep(1L, n_early), integer(n_late))
  w <- c(rep(1, n_early), runif(n_late, 0.5, 1.5) * n_early / ratio / n_late)
  x <- cbind(rnorm(n_early + n_late), runif(n_early + n_late))
  list(start = start, stop = stop, status = status, w = w, x = x)
}

test_that("the copies' cancellation error grows with the ratio the fit measures", {
  beta <- c(0.4, -0.3)
  worst <- c(loglik = 0, score = 0, information = 0)
  for (ratio in c(1e-3, 1e-6)) for (seed in 1:3) {
    d <- cancellation_case(ratio, seed)
    s1 <- rep(1L, length(d$stop))
    lay <- ns$entry_copy_layout(d$start, d$stop, d$status, s1)
    got <- layout_pass(lay, d$x, d$w, beta, "efron")
    ref <- cp_loglik(beta, d$start, d$stop, d$status, d$x, NULL, d$w, NULL)
    err <- c(abs(got$loglik / ref$loglik - 1),
             max(abs(got$score - ref$score)) / max(abs(ref$score)),
             max(abs(got$information - ref$information)) /
               max(abs(ref$information)))
    worst <- pmax(worst, err)
    kappa <- ns$fit_counting_ratio(d$start, d$stop, d$status, s1,
                                   d$w * exp(drop(d$x %*% beta)))
    # What was summed at the worst event time, against what is at risk.
    expect_gt(kappa, 1 / ratio)
    expect_lt(kappa, 10 / ratio)
  }
  # At 1e-6 the sums still hold about ten digits, and the fit's limit on
  # the ratio keeps them there.
  expect_lt(worst[["loglik"]], 1e-11)
  expect_lt(worst[["score"]], 1e-9)
  expect_lt(worst[["information"]], 1e-9)
  expect_lte(ns$cancellation_limit, 1e6)
  # Far beyond the limit the copies lose the sums; the risk-set strata
  # do not.
  d <- cancellation_case(1e-15)
  s1 <- rep(1L, length(d$stop))
  ref <- cp_loglik(beta, d$start, d$stop, d$status, d$x, NULL, d$w, NULL)
  copies <- layout_pass(ns$entry_copy_layout(d$start, d$stop, d$status, s1),
                        d$x, d$w, beta, "efron")
  strata <- layout_pass(ns$risk_set_layout(d$start, d$stop, d$status, s1),
                        d$x, d$w, beta, "efron")
  expect_gt(max(abs(copies$score - ref$score)) / max(abs(ref$score)), 1e-6)
  expect_equal(strata$score, ref$score, tolerance = 1e-13)
  expect_equal(strata$loglik, ref$loglik, tolerance = 1e-14)

  # Here a risk sum of the copies comes out below zero: the pass is not a
  # number. The fit sees it and takes the risk sets.
  d <- cancellation_case(1e-18, seed = 1)
  s1 <- rep(1L, length(d$stop))
  copies <- layout_pass(ns$entry_copy_layout(d$start, d$stop, d$status, s1),
                        d$x, d$w, beta, "efron")
  expect_true(is.nan(copies$loglik))
  fit <- cox_fit(d$x, d$stop, d$status, entry = d$start, weights = d$w,
                 control = cox_control(eps = 1e-14))
  ref <- cp_fit(d$start, d$stop, d$status, d$x, weights = d$w)
  expect_equal(fit$layout, "risk_sets")
  expect_equal(unname(coef(fit)), ref$coefficients, tolerance = 1e-9)
})

test_that("entry times and overlapping rows are checked row by row", {
  time <- c(3, 5, 4)
  for (case in list(list(c(0, 5, 1), "row 2 enters at 5 and ends at 5"),
                    list(c(0, 1, 6), "row 3 enters at 6 and ends at 4"),
                    list(c(0, NA, 1), "must be finite: row 2 is NA"),
                    list(c(-Inf, 1, 1), "must be finite: row 1 is -Inf"))) {
    e <- expect_error(ns$check_entry(case[[1]], time, 3L), case[[2]],
                      class = "quolvin64_bad_row")
    expect_equal(e$argument, "entry")
  }
  expect_equal(ns$check_entry(c(0L, 1L, 2L), time, 3L), c(0, 1, 2))

  start <- c(0, 3, 0, 2, 4)
  stop <- c(3, 6, 2, 5, 9)
  id <- c("a", "a", "b", "b", "b")
  e <- expect_error(ns$check_no_overlap(start, stop, id, rep(1L, 5)),
                    "rows 4 and 5 of 'cluster' 'b' cover \\(2, 5\\] and \\(4, 9\\]",
                    class = "quolvin64_overlap")
  expect_equal(e$id, "b")
  expect_equal(e$rows, 4:5)
  # Touching rows do not overlap, nor do rows of one subject in two strata.
  expect_silent(ns$check_no_overlap(start[1:2], stop[1:2], id[1:2], c(1L, 1L)))
  expect_silent(ns$check_no_overlap(start, stop, id, c(1L, 1L, 1L, 1L, 2L)))
})
