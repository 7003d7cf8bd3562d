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
  run <- function(limit)
    run_coxfit2(limit, x[ord, , drop = FALSE], time[ord], status[ord], flags,
                weights[ord], offset[ord], init, ties, control)

  limit <- control$max_iter
  res <- run(limit)

  # The entry writes the iterations used into max_iter only when the fit
  # converges. Result code 1000 means "not converged", but also "converged
  # right after a halved step" (and a rank of exactly 1000), so the written
  # count is what tells them apart. When the count equals the limit the
  # outputs cannot tell "converged in the last iteration" from "ran out of
  # iterations"; one more fit with a limit one higher follows the same path
  # and stops at the same iteration only if that iteration met the test.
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

  beta <- res$beta
  names(beta) <- nm
  var <- matrix(res$var_matrix, p, p, dimnames = list(nm, nm))
  # A dropped pivot leaves a zero row and column in the generalized inverse;
  # a kept pivot's diagonal is positive.
  d <- diag(var)
  aliased <- !is.na(d) & d == 0
  names(aliased) <- nm
  rank <- sum(!aliased)
  loglik <- res$loglik
  nevent <- sum(status == 1L)

  if (!converged && limit > 0L)
    warning("cox_fit did not converge in ", limit,
            if (limit == 1L) " iteration" else " iterations", call. = FALSE)
  if (any(aliased))
    warning("the information matrix is singular (rank ", rank, " of ", p,
            "): no coefficient was estimated for ",
            paste0("'", nm[aliased], "'", collapse = ", "),
            ", which depends on the other covariates", call. = FALSE)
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
  structure(list(
    coefficients = beta,
    var = var,
    loglik = loglik,
    lr_test = chisq_test(lr, rank),
    wald_test = chisq_test(wald, rank),
    score_test = chisq_test(res$score_test, rank),
    iter = iter,
    converged = converged,
    rank = rank,
    aliased = aliased,
    flag = res$flag,
    n = n_rows,
    nevent = nevent,
    means = stats::setNames(res$means, nm),
    ties = ties,
    init = stats::setNames(init, nm),
    control = control
  ), class = "cox_fit")
}

