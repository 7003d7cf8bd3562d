# The compiled-call engine of cox_fit(): sorts the validated arrays into the
# order coxfit2_ needs, calls it, settles convergence from what it writes
# back and builds the "cox_fit" object, with its warnings.

not_converged_code <- 1000L

# One call of coxfit2_ on the sorted arrays with iteration limit 'limit'.
run_coxfit2 <- function(limit, x, time, status, flags, weights, offset,
                        init, ties, control)
  entry_coxfit2(limit, time, status, x, offset, weights, flags, init,
                if (ties == "efron") 1 else 0, control$eps, control$toler)

fit_cox <- function(x, time, status, strata, weights, offset, ties, init,
                    control) {
  n_rows <- length(time)
  p <- ncol(x)
  nm <- colnames(x)

  # A row of weight zero is left out, as if it were not in the data. Passed
  # on, it would still count in its tie group's mean event weight, which
  # changes Efron's terms, and a zero-weight event whose whole risk set
  # weighs zero would make the log likelihood 0 * log(0).
  if (!all(weights > 0)) {
    pos <- weights > 0
    x <- x[pos, , drop = FALSE]
    time <- time[pos]
    status <- status[pos]
    strata <- strata[pos]
    weights <- weights[pos]
    offset <- offset[pos]
  }
  n <- length(time)

  # The entry needs each stratum on consecutive rows, ascending in time
  # within it, and a flag of 1 on the last row of every stratum. The sort is
  # stable, so rows with equal times keep the user's order. Sorting moves
  # rows only: the coefficients come back in the user's column order.
  ord <- order(strata, time, method = "radix")
  s <- strata[ord]
  flags <- as.integer(c(s[-1L] != s[-n], TRUE))
  xs <- x[ord, , drop = FALSE]
  ts <- time[ord]
  ss <- status[ord]
  ws <- weights[ord]
  os <- shift_offsets(offset[ord], s)
  limit <- control$max_iter
  # A fit of the columns 'cols' alone; the others stay at their starting
  # values, which enter the offsets.
  fit_columns <- function(cols) {
    off <- os
    held <- !seq_len(p) %in% cols
    if (any(init[held] != 0))
      off <- off + drop(xs[, held, drop = FALSE] %*% init[held])
    xc <- if (length(cols) == p) xs else xs[, cols, drop = FALSE]
    run_converged(limit, function(limit)
      run_coxfit2(limit, xc, ts, ss, flags, ws, off, init[cols], ties,
                  control))
  }

  full <- fit_columns(seq_len(p))
  res <- full$res
  means <- res$means
  cols <- seq_len(p)
  # Every risk set of a stratum lies within its first, so the information
  # has at most the rank of the differences between the rows of the first
  # risk sets. Rounding can keep pivots beyond that when there are more
  # covariates than such rows; then the fit is run again on columns that
  # those differences can carry, chosen as lm() chooses them, and the rest
  # are aliased.
  first <- first_risk_sets(ts, ss, s)
  carried <- sum(pmax(tabulate(s[first]) - 1L, 0L))
  if (kept_pivots(res$var_matrix, p) > carried) {
    dx <- xs[first, , drop = FALSE]
    dx <- dx - apply(dx, 2L, function(v) ave(v, s[first]))
    q <- qr(dx)
    cols <- sort(q$pivot[seq_len(q$rank)])
    full <- fit_columns(cols)
    res <- full$res
  }
  converged <- full$converged
  iter <- full$iter

  beta <- init
  beta[cols] <- res$beta
  names(beta) <- nm
  var <- matrix(0, p, p, dimnames = list(nm, nm))
  var[cols, cols] <- res$var_matrix
  score <- double(p)
  score[cols] <- res$score
  # A dropped pivot leaves a zero row and column in the generalized inverse;
  # a kept pivot's diagonal is positive.
  d <- diag(var)
  aliased <- !is.na(d) & d == 0
  names(aliased) <- nm
  # With no event sharing its risk set with another observation, the
  # partial likelihood is the same for all coefficients: nothing is
  # estimated, and there is no iteration to converge.
  flat <- carried == 0L
  if (flat) aliased[] <- TRUE
  rank <- sum(!aliased)
  loglik <- res$loglik
  nevent <- sum(status == 1L)
  infinite <- infinite_coefficients(beta, init, var, score, xs, ws, ss,
                                    aliased, iter) & !flat
  # A coefficient that ran off until its information vanished has lost its
  # pivot: it is reported as possibly infinite, not as depending on the
  # other covariates, and keeps the value it reached.
  dependent <- aliased & !infinite

  if (flat && p > 0L)
    warning("no event has another observation in its risk set: the ",
            "partial likelihood does not depend on the coefficients, so ",
            "there is nothing to fit", call. = FALSE)
  if (!flat && !converged && limit > 0L)
    warning("cox_fit did not converge in ", limit,
            if (limit == 1L) " iteration" else " iterations", call. = FALSE)
  if (!flat && any(dependent))
    warning("the information matrix is singular (rank ", rank, " of ", p,
            "): no coefficient was estimated for ",
            paste0("'", nm[dependent], "'", collapse = ", "),
            ", which depends on the other covariates", call. = FALSE)
  if (any(infinite)) {
    one <- sum(infinite) == 1L
    warning(if (one) "the coefficient of " else "the coefficients of ",
            paste0("'", nm[infinite], "'", collapse = ", "),
            " may be infinite: the partial likelihood still rises towards ",
            "a limit as ", if (one) "it grows" else "they grow",
            " (the events are ordered within their risk sets), so ",
            if (one) "its" else "their", " estimate, standard error and ",
            "Wald test mean little", call. = FALSE)
  }
  if (res$flag < 0L)
    warning("the information matrix is not non-negative definite (a pivot ",
            "of its factorization was clearly negative): the variances and ",
            "tests are unreliable", call. = FALSE)
  if (!all(is.finite(beta)) || !all(is.finite(var)) ||
      !all(is.finite(loglik)))
    warning("the fit produced non-finite coefficients, variances or log ",
            "likelihood", call. = FALSE)

  lr <- 2 * (loglik[2L] - loglik[1L])
  wald <- wald_statistic(beta - init, var, aliased)
  # A coefficient that was not estimated is NA, as in lm(); its starting
  # value stays in 'init'.
  beta[dependent] <- NA_real_
  structure(list(
    coefficients = beta,
    var = var,
    loglik = loglik,
    lr_test = chisq_test(lr, rank),
    wald_test = chisq_test(wald, rank),
    score_test = chisq_test(full$score_test, rank),
    iter = iter,
    converged = converged,
    rank = rank,
    aliased = aliased,
    infinite = infinite,
    flat = flat,
    flag = res$flag,
    n = n_rows,
    nevent = nevent,
    means = stats::setNames(means, nm),
    ties = ties,
    init = stats::setNames(init, nm),
    control = control
  ), class = "cox_fit")
}

# Pivots kept in the p x p generalized inverse v: those whose diagonal is
# not exactly 0 (a dropped pivot leaves a zero row and column).
kept_pivots <- function(v, p) {
  d <- diag(matrix(v, p, p))
  sum(is.na(d) | d != 0)
}

# Runs a fit through 'run(limit)' and settles whether it converged.
#
# The entry writes the iterations used into max_iter only when the fit
# converges. Result code 1000 means "not converged", but also "converged
# right after a halved step" (and a rank of exactly 1000), so the written
# count is what tells them apart. When the count equals the limit the
# outputs cannot tell "converged in the last iteration" from "ran out of
# iterations"; one more fit with a limit one higher follows the same path
# and stops at the same iteration only if that iteration met the test.
run_converged <- function(limit, run) {
  res <- run(limit)
  if (limit == 0L) {
    converged <- FALSE
    iter <- 0L
  } else if (res$flag != not_converged_code || res$max_iter != limit) {
    converged <- TRUE
    iter <- res$max_iter
  } else {
    converged <- limit < .Machine$integer.max &&
      run(limit + 1L)$max_iter == limit
    iter <- limit
  }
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
  lost <- aliased & is.finite(moved) & moved > 0
  running <- rising & !aliased & sign(step) == sign(beta) &
    abs(step) >= 1e-4 * moved
  check <- which(lost | running)
  span <- double(length(beta))
  span[check] <- vapply(check, function(j) {
    r <- range(x[, j])
    r[2L] - r[1L]
  }, 0)
  none[] <- (lost & moved * span >= 10) | (running & abs(step) * span >= 0.5)
  none
}
