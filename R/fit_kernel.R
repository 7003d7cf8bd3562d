# The kernel of cox_fit(), as lm.fit() is lm()'s: fit_cox_kernel() sorts
# the validated arrays into the order coxfit2_ needs, calls it (again on
# the columns the data can carry when rounding kept too many pivots),
# settles convergence from what it writes back and returns a plain list.
# fit_cox() (R/fit_object.R) turns that list into the "cox_fit" object,
# with its warnings. The convergence rule of every fit made through the
# entries (fit_converged()) and the offset shift (shift_offsets()) are here
# too.

not_converged_code <- 1000L

# One call of coxfit2_ on the sorted arrays with iteration limit 'limit'.
run_coxfit2 <- function(limit, x, time, status, flags, weights, offset,
                        init, ties, control)
  entry_coxfit2(limit, time, status, x, offset, weights, flags, init,
                if (ties == "efron") 1 else 0, control$eps, control$toler)

# The fit of the validated arrays, in the user's column order: a list of
# the coefficients (the starting values where a column was not fitted),
# their variance (a generalized inverse with zero rows and columns for
# dropped pivots), the score, log likelihoods, score test, iterations,
# convergence, the aliased, dependent and possibly infinite coefficients,
# whether the likelihood is flat, the entry's result code, the events and
# the covariate means.
fit_cox_kernel <- function(x, time, status, strata, weights, offset, ties,
                           init, control, entry = NULL) {
  d <- fit_sort_rows(x, time, status, strata, weights, offset, entry)
  p <- ncol(x)
  cols <- seq_len(p)
  full <- fit_columns(d, cols, init, ties, control)
  if (!is.null(entry) && counting_refit(d, full)) {
    d <- fit_sort_rows(x, time, status, strata, weights, offset, entry,
                       "risk_sets")
    full <- fit_columns(d, cols, init, ties, control)
  }
  # Every risk set of a stratum lies within its first (within the rows at
  # risk at some event time, for (start, stop] rows), so the information
  # has at most the rank of the differences between those rows. Rounding
  # can keep pivots beyond that when there are more covariates than such
  # rows; then the fit is run again on columns that those differences can
  # carry, chosen as lm() chooses them, and the rest are aliased.
  rr <- rank_rows(d)
  carried <- if (rr$flat) 0L else
    sum(pmax(tabulate(rr$strata) - 1L, 0L))
  # The means are those of every column, from the first fit; for
  # (start, stop] rows, whose layout repeats rows, those of the rows.
  means <- if (is.null(entry)) full$res$means else colMeans(d$rows$x)
  if (kept_pivots(full$res$var_matrix, p) > carried) {
    cols <- carried_columns(rr$x, rr$strata)
    full <- fit_columns(d, cols, init, ties, control)
  }
  z <- fit_estimates(full, cols, d, init, colnames(x), carried, means)
  z$layout <- d$layout
  z
}

# The rows that bound the rank of the information (see fit_cox_kernel()):
# their covariates, strata, and whether no event has another row in its
# risk set.
rank_rows <- function(d) {
  if (is.null(d$layout)) {
    first <- first_risk_sets(d$time, d$status, d$strata)
    return(list(x = d$x[first, , drop = FALSE], strata = d$strata[first],
                flat = sum(pmax(tabulate(d$strata[first]) - 1L, 0L)) == 0L))
  }
  k <- d$rows
  rr <- counting_rank_rows(k$entry, k$time, k$status, k$strata)
  list(x = k$x[rr$rows, , drop = FALSE], strata = k$strata[rr$rows],
       flat = rr$flat)
}

# Whether a fit 'full' of (start, stop] rows laid out with entry copies
# ('d') must be run again on the risk-set strata (fit_counting.R); stops
# when those would be too large.
counting_refit <- function(d, full) {
  if (!identical(d$layout, "copies")) return(FALSE)
  k <- d$rows
  b <- full$res$beta
  b[!is.finite(b)] <- 0
  eta <- k$offset + drop(k$x %*% b)
  if (!copies_lost_precision(full$res, k$entry, k$time, k$status,
                             k$strata, k$weights, eta)) return(FALSE)
  check_risk_set_layout(k$entry, k$time, k$status, k$strata, ncol(k$x))
  TRUE
}

# The rows of positive weight, sorted as the entry needs them: each stratum
# on consecutive rows, ascending in time within it, with a flag of 1 on the
# last row of every stratum. A row of weight zero is left out, as if it
# were not in the data. Passed on, it would still count in its tie group's
# mean event weight, which changes Efron's terms, and a zero-weight event
# whose whole risk set weighs zero would make the log likelihood
# 0 * log(0). The sort is stable, so rows with equal times keep the user's
# order. Sorting moves rows only: the coefficients come back in the user's
# column order.
#
# Rows with an 'entry' are laid out first (fit_counting.R): with their
# entry copies (layout "copies"), or as the rows at risk at each event time
# ("risk_sets"); the rows themselves are kept as 'rows'.
fit_sort_rows <- function(x, time, status, strata, weights, offset,
                          entry = NULL, layout = "copies") {
  if (!all(weights > 0)) {
    pos <- weights > 0
    x <- x[pos, , drop = FALSE]
    time <- time[pos]
    status <- status[pos]
    strata <- strata[pos]
    weights <- weights[pos]
    offset <- offset[pos]
    if (!is.null(entry)) entry <- entry[pos]
  }
  if (is.null(entry)) {
    lay <- list(row = seq_along(time), time = time, status = status,
                sign = 1, strata = strata)
    layout <- NULL
  } else {
    lay <- if (layout == "copies") entry_copy_layout(entry, time, status,
                                                     strata)
           else risk_set_layout(entry, time, status, strata)
  }
  ord <- order(lay$strata, lay$time, method = "radix")
  src <- lay$row[ord]
  s <- lay$strata[ord]
  n <- length(ord)
  sign <- if (length(lay$sign) == 1L) 1 else lay$sign[ord]
  list(x = x[src, , drop = FALSE], time = lay$time[ord],
       status = lay$status[ord], strata = s,
       flags = as.integer(c(s[-1L] != s[-n], TRUE)),
       weights = weights[src] * sign, offset = shift_offsets(offset[src], s),
       layout = layout,
       rows = if (!is.null(entry))
         list(x = x, entry = entry, time = time, status = status,
              strata = strata, weights = weights, offset = offset))
}

# A fit of the columns 'cols' of the sorted rows alone; the others stay at
# their starting values, which enter the offsets.
fit_columns <- function(d, cols, init, ties, control) {
  p <- ncol(d$x)
  off <- d$offset
  held <- !seq_len(p) %in% cols
  if (any(init[held] != 0))
    off <- off + drop(d$x[, held, drop = FALSE] %*% init[held])
  xc <- if (length(cols) == p) d$x else d$x[, cols, drop = FALSE]
  run_converged(control$max_iter, function(limit)
    run_coxfit2(limit, xc, d$time, d$status, d$flags, d$weights, off,
                init[cols], ties, control))
}

# The columns that the rows of the first risk sets (x, with strata s) can
# carry: those of a QR decomposition of their differences from their
# stratum means, in the user's order.
carried_columns <- function(x, s) {
  dx <- x - apply(x, 2L, function(v) ave(v, s))
  q <- qr(dx)
  sort(q$pivot[seq_len(q$rank)])
}

# The kernel's list from the fit of columns 'cols' ('full', from
# run_converged()); 'carried' is the number of rows of the first risk sets
# beyond one per stratum.
fit_estimates <- function(full, cols, d, init, nm, carried, means) {
  res <- full$res
  p <- length(nm)
  beta <- init
  beta[cols] <- res$beta
  names(beta) <- nm
  var <- matrix(0, p, p, dimnames = list(nm, nm))
  var[cols, cols] <- res$var_matrix
  score <- double(p)
  score[cols] <- res$score
  # A dropped pivot leaves a zero row and column in the generalized inverse;
  # a kept pivot's diagonal is positive.
  dv <- diag(var)
  aliased <- !is.na(dv) & dv == 0
  names(aliased) <- nm
  # With no event sharing its risk set with another observation, the
  # partial likelihood is the same for all coefficients: nothing is
  # estimated, and there is no iteration to converge.
  flat <- carried == 0L
  if (flat) aliased[] <- TRUE
  infinite <- infinite_coefficients(beta, init, var, score, d$x, d$weights,
                                    d$status, aliased, full$iter) & !flat
  # A coefficient that ran off until its information vanished has lost its
  # pivot: it is reported as possibly infinite, not as depending on the
  # other covariates, and keeps the value it reached.
  list(coefficients = beta, var = var, score = score, loglik = res$loglik,
       score_test = full$score_test, iter = full$iter,
       converged = full$converged, rank = sum(!aliased), aliased = aliased,
       dependent = aliased & !infinite, infinite = infinite, flat = flat,
       flag = res$flag, nevent = sum(d$status == 1L), means = means)
}

# Pivots kept in the p x p generalized inverse v: those whose diagonal is
# not exactly 0 (a dropped pivot leaves a zero row and column).
kept_pivots <- function(v, p) {
  d <- diag(matrix(v, p, p))
  sum(is.na(d) | d != 0)
}

# The convergence rule of a fit made through the entries with iteration
# limit 'limit' > 0, from its result code 'flag' and the iterations 'iter'
# it wrote back; 'again' is the iteration count of the same fit with limit
# limit + 1, evaluated only when the rule needs it.
#
# The entry writes the iterations used into max_iter only when the fit
# converges. Result code 1000 means "not converged", but also "converged
# right after a halved step" (and a rank of exactly 1000), so the written
# count is what tells them apart. When the count equals the limit the
# outputs cannot tell "converged in the last iteration" from "ran out of
# iterations"; one more fit with a limit one higher follows the same path
# and stops at the same iteration only if that iteration met the test.
fit_converged <- function(flag, iter, limit, again)
  flag != not_converged_code || iter != limit ||
    (limit < .Machine$integer.max && again == limit)

# Runs a fit through 'run(limit)' and settles whether it converged.
run_converged <- function(limit, run) {
  res <- run(limit)
  converged <- limit > 0L &&
    fit_converged(res$flag, res$max_iter, limit, run(limit + 1L)$max_iter)
  # A fit that ran to its limit leaves max_iter at the limit it was given.
  iter <- if (limit == 0L) 0L else res$max_iter
  list(res = res, converged = converged, iter = iter,
       score_test = res$score_test)
}

# Largest offset magnitude a stratum keeps as it is. exp() of an offset
# beyond it, times the covariate products and the rows of a risk set, could
# overflow, or underflow to zero for every row.
offset_limit <- 300

# Offsets 'offset' of rows sorted by stratum 's', with each stratum whose
# largest offset lies beyond offset_limit either way shifted down by that
# largest offset. A constant added to every offset of a stratum cancels
# from its partial likelihood, so the model is unchanged. Strata within the
# limit are left alone: a shift changes the rounding of every sum, and
# ordinary fits keep the bits they have without it.
shift_offsets <- function(offset, s) {
  if (!length(offset) || max(abs(offset)) <= offset_limit) return(offset)
  g <- match(s, unique(s))
  top <- vapply(split(offset, g), max, 0)
  far <- abs(top) > offset_limit
  if (!any(far)) return(offset)
  offset - ifelse(far, top, 0)[g]
}

# Rows (of data sorted by stratum 's' and by time within it) in the first
# risk set of their stratum: those at or after its first event time.
# Every later risk set of the stratum is a subset of it.
first_risk_sets <- function(time, status, s) {
  t0 <- rep(Inf, max(s))
  ev <- which(status == 1L)
  first_event <- ev[!duplicated(s[ev])]
  t0[s[first_event]] <- time[first_event]
  time >= t0[s]
}

# Coefficients whose partial likelihood still rises towards a limit at
# infinity, which happens when a covariate orders the events within their
# risk sets. Near such a limit the log likelihood behaves like
# a - c exp(-beta g), g the gap of the covariate that separates: the next
# Newton step stays near 1 / g however long the fit runs, while what it
# would gain vanishes. So a coefficient is flagged when its next step
# (var %*% score, from the returned point) moves the linear predictor by at
# least half the covariate's range, away from zero, while the whole step
# would gain less than 1e-4 per unit of event weight. An ordinary fit that
# stopped short of its maximum still has much to gain; one at its maximum
# has no step left.
#
# The information of such a coefficient can vanish below the pivot
# tolerance before the fit stops; its pivot is then dropped and its step
# is 0. An aliased coefficient that has moved the linear predictor by at
# least 10 over the covariate's range from its start is flagged too: a
# covariate that depends on the others keeps its starting value.
#
# The ranges take a pass over the data, so they are taken only for the
# columns that can qualify: aliased ones that moved, and those whose step
# is at least 1e-4 of the way they have come from their start (on the way
# to infinity each step is about 1 / iterations of it; at a maximum it is
# far less).
infinite_coefficients <- function(beta, init, var, score, x, weights, status,
                                  aliased, iter) {
  none <- stats::setNames(logical(length(beta)), names(beta))
  if (!length(beta) || iter == 0L) return(none)
  moved <- abs(beta - init)
  step <- drop(var %*% score)
  gain <- sum(score * step)
  rising <- all(is.finite(step)) && is.finite(gain) &&
    gain <= 1e-4 * sum(weights[status == 1L])
  none[] <- separation_rule(moved, beta, step, rising, aliased,
                            function(j) {
                              r <- range(x[, j])
                              r[2L] - r[1L]
                            })
  none
}

# The rule of infinite_coefficients() once the Newton step is known, for
# coefficients side by side: 'moved' is how far each has come from its
# start, 'step' its next Newton step, 'rising' whether the whole step
# would gain less than 1e-4 per unit of event weight (one value, or one
# per coefficient), 'aliased' whether its pivot was dropped, and span(j)
# the range of covariate j, taken only for the coefficients that can
# qualify. The screen applies it to each candidate's coefficient.
separation_rule <- function(moved, beta, step, rising, aliased, span) {
  lost <- aliased & is.finite(moved) & moved > 0
  running <- rising & !aliased & sign(step) == sign(beta) &
    abs(step) >= 1e-4 * moved
  check <- which(lost | running)
  width <- double(length(beta))
  width[check] <- vapply(check, span, 0)
  out <- (lost & moved * width >= 10) | (running & abs(step) * width >= 0.5)
  out & !is.na(out)
}
