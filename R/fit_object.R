# The "cox_fit" object of a fit of the validated arrays, as lm() builds
# its object from lm.fit(): the kernel's fit, its warnings, then the tests
# and the object.

fit_cox <- function(x, time, status, strata, weights, offset, ties, init,
                    control, entry = NULL) {
  z <- fit_cox_kernel(x, time, status, strata, weights, offset, ties, init,
                      control, entry)
  fit_warnings(z, colnames(x), control$max_iter)
  fit <- new_cox_fit(z, length(time), colnames(x), ties, init, control)
  if (!is.null(entry)) {
    fit$layout <- z$layout
    # Rows whose entry takes them out of some risk set they would be in
    # without it: those entering at or after an event time.
    fit$n_entry <- sum(needs_entry_copy(entry, time, status, strata) &
                         weights > 0)
  }
  fit
}

# The warnings of a fit: a flat likelihood, no convergence, dependent,
# possibly infinite or non-finite coefficients, an indefinite information.
fit_warnings <- function(z, nm, limit) {
  p <- length(nm)
  flat <- z$flat
  dependent <- z$dependent
  infinite <- z$infinite
  if (flat && p > 0L)
    qv_warn("no event has another observation in its risk set: the ",
            "partial likelihood does not depend on the coefficients, so ",
            "there is nothing to fit", class = "quolvin64_flat")
  if (!flat && !z$converged && limit > 0L)
    qv_warn("cox_fit did not converge in ", limit,
            if (limit == 1L) " iteration" else " iterations",
            class = "quolvin64_not_converged")
  if (!flat && any(dependent))
    qv_warn("the information matrix is singular (rank ", z$rank, " of ", p,
            "): no coefficient was estimated for ",
            paste0("'", nm[dependent], "'", collapse = ", "),
            ", which depends on the other covariates",
            class = "quolvin64_singular")
  if (any(infinite)) {
    one <- sum(infinite) == 1L
    qv_warn(if (one) "the coefficient of " else "the coefficients of ",
            paste0("'", nm[infinite], "'", collapse = ", "),
            " may be infinite: the partial likelihood still rises towards ",
            "a limit as ", if (one) "it grows" else "they grow",
            " (the events are ordered within their risk sets), so ",
            if (one) "its" else "their", " estimate, standard error and ",
            "Wald test mean little", class = "quolvin64_infinite")
  }
  if (z$flag < 0L)
    qv_warn("the information matrix is not non-negative definite (a pivot ",
            "of its factorization was clearly negative): the variances and ",
            "tests are unreliable", class = "quolvin64_indefinite")
  if (!all(is.finite(z$coefficients)) || !all(is.finite(z$var)) ||
      !all(is.finite(z$loglik)))
    qv_warn("the fit produced non-finite coefficients, variances or log ",
            "likelihood", class = "quolvin64_non_finite")
  invisible()
}

new_cox_fit <- function(z, n_rows, nm, ties, init, control) {
  beta <- z$coefficients
  var <- z$var
  rank <- z$rank
  aliased <- z$aliased
  dependent <- z$dependent
  loglik <- z$loglik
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
    score_test = chisq_test(z$score_test, rank),
    iter = z$iter,
    converged = z$converged,
    rank = rank,
    aliased = aliased,
    infinite = z$infinite,
    flat = z$flat,
    flag = z$flag,
    n = n_rows,
    nevent = z$nevent,
    means = stats::setNames(z$means, nm),
    ties = ties,
    init = stats::setNames(init, nm),
    control = control
  ), class = "cox_fit")
}
