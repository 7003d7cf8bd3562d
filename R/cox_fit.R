# cox_fit(): the user-facing Cox proportional-hazards fit and its methods.
#
# Both methods reduce their input to the same validated arrays and hand them
# to fit_cox(), which sorts the rows, calls the compiled coxfit2_ entry once
# (twice in one rare case, see run_coxfit2()) and turns its outputs and
# result code into a "cox_fit" object with warnings. Every check happens in
# R before the call: the entry validates nothing, and an array of the wrong
# length passed through .C would be written past its end.

cox_fit <- function(x, ...) UseMethod("cox_fit")

cox_control <- function(max_iter = 20, eps = 1e-9,
                        toler = .Machine$double.eps^0.75) {
  max_iter <- check_count(max_iter, "max_iter", lower = 0L)
  eps <- check_tolerance(eps, "eps")
  toler <- check_tolerance(toler, "toler")
  structure(list(max_iter = max_iter, eps = eps, toler = toler),
            class = "cox_control")
}

cox_fit.default <- function(x, time, status, strata = NULL, weights = NULL,
                            offset = NULL, ties = c("efron", "breslow"),
                            init = NULL, control = cox_control(), ...) {
  check_no_dots(...)
  call <- match.call()
  call <- user_call(call)
  if (missing(time)) qv_stop("'time' is missing")
  if (missing(status)) qv_stop("'status' is missing")
  ties <- check_ties(ties)
  control <- as_cox_control(control)

  time <- check_real(time, "time")
  n <- check_n_obs(length(time))
  status <- check_status(status, n)
  vector_x <- is.null(dim(x)) && !is.list(x)
  x <- check_matrix(x, "x", n)
  if (ncol(x)) colnames(x) <- covariate_names(x, vector_x)
  args <- check_fit_args(x, time, status, strata, weights, offset, init,
                         "x")
  fit <- fit_cox(x, time, status, args$strata, args$weights, args$offset,
                 ties, args$init, control)
  fit$call <- call
  fit
}

cox_fit.formula <- function(x, data, subset, weights, offset, strata,
                            na.action, ties = c("efron", "breslow"),
                            init = NULL, control = cox_control(), ...) {
  check_no_dots(...)
  call <- match.call()
  call <- user_call(call)
  if (length(x) != 3L)
    qv_stop("'x' must be a two-sided formula: cbind(time, status) ~ covariates")
  ties <- check_ties(ties)
  control <- as_cox_control(control)

  # Build the model frame as lm() does: weights, offset and strata are
  # looked up in 'data' first, and na.action drops incomplete rows.
  mf <- match.call(expand.dots = FALSE)
  keep <- match(c("x", "data", "subset", "weights", "offset", "strata",
                  "na.action"), names(mf), 0L)
  mf <- mf[c(1L, keep)]
  names(mf)[names(mf) == "x"] <- "formula"
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  mf <- eval(mf, parent.frame())
  if (nrow(mf) == 0L)
    qv_stop("the model frame has no rows left after 'subset' and the ",
            "removal of rows with missing values")

  y <- model.response(mf)
  if (!is.matrix(y) || ncol(y) != 2L || !(is.numeric(y) || is.logical(y)))
    qv_stop("the response must be a two-column numeric matrix ",
            "cbind(time, status)")
  # The Cox model has no intercept. The terms keep one all the same, so that
  # factors are coded by R's default contrasts (treatment contrasts: one
  # column per level after the first) whatever the formula says about the
  # intercept; its column is then dropped.
  terms <- attr(mf, "terms")
  attr(terms, "intercept") <- 1L
  xmat <- model.matrix(terms, mf)
  contrasts <- attr(xmat, "contrasts")
  xmat <- xmat[, colnames(xmat) != "(Intercept)", drop = FALSE]

  args <- relabel_rows(rownames(mf), {
    time <- check_real(unname(y[, 1L]), "time")
    n <- check_n_obs(length(time))
    status <- check_status(unname(y[, 2L]), n)
    xmat <- check_matrix(xmat, "covariates", n)
    c(list(time = time, status = status, x = xmat),
      check_fit_args(xmat, time, status, mf[["(strata)"]],
                     model.weights(mf), model.offset(mf), init,
                     "covariates"))
  })
  fit <- fit_cox(args$x, args$time, args$status, args$strata, args$weights,
                 args$offset, ties, args$init, control)
  fit$na.action <- attr(mf, "na.action")
  fit$terms <- terms
  fit$formula <- formula(attr(mf, "terms"))
  fit$xlevels <- .getXlevels(terms, mf)
  fit$contrasts <- contrasts
  fit$call <- call
  fit
}

# The call as the user would write it: cox_fit(...), with the model (the
# generic's 'x') given by position, as it is usually typed. Evaluating it
# again gives the same fit.
user_call <- function(call) {
  call[[1L]] <- as.name("cox_fit")
  nm <- names(call)
  if (!is.null(nm) && length(nm) > 1L && identical(nm[2L], "x"))
    names(call)[2L] <- ""
  call
}

# ---------------------------------------------------------------------------
# Argument checks of the fit alone (the shared ones are in validate.R).

check_no_dots <- function(...) {
  extra <- names(list(...))
  if (...length()) {
    label <- if (is.null(extra) || !nzchar(extra[1L])) "an unnamed argument"
             else paste0("'", extra[1L], "'")
    qv_stop("cox_fit() got ", label, " that it does not use")
  }
}

check_tolerance <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 0)
    qv_stop("'", name, "' must be a single finite number >= 0")
  as.double(x)
}

check_ties <- function(ties) {
  choices <- c("efron", "breslow")
  tryCatch(match.arg(ties, choices),
           error = function(e)
             qv_stop("'ties' must be one of \"efron\" or \"breslow\""))
}

# A cox_control() object, or a list of its settings, re-validated so that a
# list edited by hand cannot carry a bad value to the compiled fit.
as_cox_control <- function(control) {
  if (!is.list(control))
    qv_stop("'control' must be a list made by cox_control()")
  known <- names(formals(cox_control))
  given <- names(control)
  if (length(control) &&
      (is.null(given) || !all(nzchar(given)) || !all(given %in% known))) {
    bad <- if (is.null(given)) "" else given[!nzchar(given) | !given %in% known]
    qv_stop("'control' has an unknown setting '", bad[1L],
            "': the settings are ", paste(known, collapse = ", "))
  }
  do.call(cox_control, unclass(control))
}

# Stratum labels (any vector or factor) to integer codes, one per row.
check_strata <- function(strata, n) {
  if (is.null(strata)) return(rep(1L, n))
  if (!is.atomic(strata) || (!is.null(dim(strata)) && length(dim(strata)) > 1L
                             && ncol(strata) != 1L))
    qv_stop("'strata' must be a vector or a factor, not ", class(strata)[1L])
  if (length(strata) != n)
    qv_stop("'strata' has ", length(strata), " elements but there are ", n,
            " observations")
  bad <- which(is.na(strata))
  if (length(bad))
    qv_stop("'strata' must not be missing: row ", bad[1L], " is ",
            if (is.numeric(strata)) describe_value(strata[bad[1L]]) else "NA")
  as.integer(factor(as.vector(strata)))
}

check_init <- function(init, p) {
  if (is.null(init)) return(rep(0, p))
  if (is.factor(init) || !(is.numeric(init) || is.logical(init)) ||
      !is.null(dim(init)) && length(dim(init)) > 1L && ncol(init) != 1L)
    qv_stop("'init' must be a numeric vector")
  init <- as.double(init)
  if (length(init) != p)
    qv_stop("'init' has ", length(init), " elements but the model has ", p,
            if (p == 1L) " coefficient" else " coefficients")
  bad <- which(!is.finite(init))
  if (length(bad))
    qv_stop("'init' must be finite: element ", bad[1L], " is ",
            describe_value(init[bad[1L]]))
  init
}

# Checks the arguments that both methods share once time, status and the
# covariate matrix are known, and fills in the defaults.
check_fit_args <- function(x, time, status, strata, weights, offset, init,
                           xname) {
  n <- length(time)
  check_fit_size(n, ncol(x), xname)
  weights <- if (is.null(weights)) rep(1, n) else check_weights(weights, n)
  offset <- if (is.null(offset)) rep(0, n) else check_real(offset, "offset", n)
  strata <- check_strata(strata, n)
  init <- check_init(init, ncol(x))
  if (!any(status == 1L & weights > 0))
    qv_stop("'status' has no event with a positive weight: the partial ",
            "likelihood carries no information")
  list(strata = strata, weights = weights, offset = offset, init = init)
}

covariate_names <- function(x, vector_x) {
  p <- ncol(x)
  nm <- colnames(x)
  default <- if (vector_x && p == 1L) "x" else paste0("x", seq_len(p))
  if (is.null(nm)) return(default)
  nm[is.na(nm) | !nzchar(nm)] <- default[is.na(nm) | !nzchar(nm)]
  nm
}

# The model frame may have lost rows to na.action or subset, so a position
# in it is not the row the user knows. Errors of the checks that name a row
# by position are re-worded to name the data's row instead.
relabel_rows <- function(labels, expr) {
  tryCatch(expr, error = function(e) {
    msg <- conditionMessage(e)
    hit <- regmatches(msg, regexec("row ([0-9]+)", msg))[[1L]]
    if (length(hit)) {
      k <- as.integer(hit[2L])
      label <- labels[k]
      if (!is.na(label) && label != hit[2L]) {
        if (!grepl("^[0-9]+$", label)) label <- paste0("'", label, "'")
        msg <- sub("row [0-9]+", paste0("row ", label), msg)
      }
    }
    qv_stop(msg)
  })
}

# ---------------------------------------------------------------------------
# The fit.

not_converged_code <- 1000L

# One call of coxfit2_ on the sorted arrays with iteration limit 'limit'.
# Every output is allocated here with the exact length the entry writes,
# and the lengths are asserted once more right before the call.
run_coxfit2 <- function(limit, x, time, status, flags, weights, offset,
                        init, ties, control) {
  n <- length(time)
  p <- ncol(x)
  work_len <- 2 * as.double(p)^2 + 3 * p + 2 * n
  stopifnot(is.integer(limit), length(limit) == 1L,
            is.double(x), nrow(x) == n,
            is.double(time), is.integer(status), length(status) == n,
            is.integer(flags), length(flags) == n,
            is.double(weights), length(weights) == n,
            is.double(offset), length(offset) == n,
            is.double(init), length(init) == p,
            work_len <= .Machine$integer.max)
  .C("coxfit2_",
     max_iter = limit,
     n_obs = as.integer(n),
     n_var = as.integer(p),
     times = time,
     status = status,
     covariates = x,
     offsets = offset,
     weights = weights,
     strata = flags,
     means = double(p),
     beta = init,
     score = double(p),
     var_matrix = double(as.double(p) * p),
     loglik = double(2L),
     flag = 0L,
     work = double(work_len),
     conv_eps = control$eps,
     chol_tol = control$toler,
     score_test = if (ties == "efron") 1 else 0,
     PACKAGE = "quolvin64")
}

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

# b' V^- b over the estimated coefficients, where V restricted to them is
# the inverse of their information.
wald_statistic <- function(b, var, aliased) {
  keep <- !aliased
  if (!any(keep)) return(0)
  bk <- b[keep]
  vk <- var[keep, keep, drop = FALSE]
  if (!all(is.finite(bk)) || !all(is.finite(vk))) return(NA_real_)
  tryCatch(sum(bk * solve(vk, bk)), error = function(e) NA_real_)
}

chisq_test <- function(statistic, df) {
  p <- if (df > 0 && is.finite(statistic))
    pchisq(statistic, df, lower.tail = FALSE) else NA_real_
  c(statistic = statistic, df = df, p_value = p)
}

# ---------------------------------------------------------------------------
# Methods.

coef.cox_fit <- function(object, complete = TRUE, ...) {
  b <- object$coefficients
  if (complete) b else b[!object$aliased]
}

# The variance of a coefficient that was not estimated is not defined: its
# rows and columns are NA here (the fit itself stores the zeros of the
# generalized inverse).
vcov.cox_fit <- function(object, complete = TRUE, ...) {
  v <- object$var
  al <- object$aliased
  if (!complete) return(v[!al, !al, drop = FALSE])
  v[al, ] <- NA
  v[, al] <- NA
  v
}

nobs.cox_fit <- function(object, ...) object$nevent

logLik.cox_fit <- function(object, ...) {
  structure(object$loglik[2L], df = object$rank, nobs = object$nevent,
            class = "logLik")
}

# Refits with a changed model or changed arguments. The model sits in the
# call by position (the generic's 'x'), which update.default would not find,
# so formula. replaces that element; other arguments are set by name.
update.cox_fit <- function(object, formula., ..., evaluate = TRUE) {
  call <- object$call
  if (is.null(call)) qv_stop("'object' holds no call to update")
  if (!missing(formula.)) {
    if (is.null(object$formula))
      qv_stop("'formula.' needs a fit made by the formula method")
    call[[2L]] <- update(object$formula, formula.)
  }
  extras <- match.call(expand.dots = FALSE)$...
  for (a in names(extras)) call[[a]] <- extras[[a]]
  if (evaluate) eval(call, parent.frame()) else call
}

confint.cox_fit <- function(object, parm, level = 0.95, ...) {
  if (!is.numeric(level) || length(level) != 1L || !is.finite(level) ||
      level <= 0 || level >= 1)
    qv_stop("'level' must be a single number between 0 and 1")
  cf <- coef(object)
  pnames <- names(cf)
  if (missing(parm)) parm <- pnames
  else if (is.numeric(parm)) parm <- pnames[parm]
  a <- (1 - level) / 2
  a <- c(a, 1 - a)
  pct <- paste(format(100 * a, trim = TRUE, scientific = FALSE, digits = 3),
               "%")
  ci <- array(NA_real_, dim = c(length(parm), 2L),
              dimnames = list(parm, pct))
  se <- sqrt(diag(vcov(object)))
  names(se) <- pnames
  ci[] <- cf[parm] + se[parm] %o% qnorm(a)
  ci
}

coef_table <- function(object) {
  b <- object$coefficients
  se <- sqrt(diag(vcov(object)))
  z <- b / se
  cbind(coef = b, `exp(coef)` = exp(b), `se(coef)` = se, z = z,
        `Pr(>|z|)` = 2 * pnorm(-abs(z)))
}

format_test <- function(test, digits) {
  paste0(format(round(test[["statistic"]], 2), nsmall = 2), " on ",
         test[["df"]], " df, p=", format.pval(test[["p_value"]],
                                               digits = digits))
}

print_footer <- function(x) {
  cat("n= ", x$n, ", number of events= ", x$nevent, "\n", sep = "")
  if (length(x$na.action)) cat("   (", naprint(x$na.action), ")\n", sep = "")
  if (any(x$aliased))
    cat("Not estimated (aliased with other covariates): ",
        paste(names(x$aliased)[x$aliased], collapse = ", "), "\n", sep = "")
  if (!x$converged)
    cat(if (x$iter == 0L) "No iterations were run: the model is at 'init'\n"
        else paste0("The fit did not converge in ", x$iter,
                    if (x$iter == 1L) " iteration\n" else " iterations\n"))
}

print.cox_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                          ...) {
  if (!is.null(x$call)) {
    cat("Call:\n")
    dput(x$call)
    cat("\n")
  }
  if (length(x$coefficients)) {
    printCoefmat(coef_table(x), digits = digits, signif.stars = FALSE,
                 P.values = TRUE, has.Pvalue = TRUE, na.print = "NA")
    cat("\nLikelihood ratio test=", format_test(x$lr_test, digits), "\n",
        sep = "")
  } else {
    cat("Null model: log partial likelihood=",
        format(x$loglik[2L], digits = digits + 2L), "\n", sep = "")
  }
  print_footer(x)
  invisible(x)
}

summary.cox_fit <- function(object, conf.int = 0.95, ...) {
  if (!is.numeric(conf.int) || length(conf.int) != 1L ||
      !is.finite(conf.int) || conf.int <= 0 || conf.int >= 1)
    qv_stop("'conf.int' must be a single number between 0 and 1")
  tab <- coef_table(object)
  ci <- confint(object, level = conf.int)
  ci_tab <- cbind(exp(tab[, "coef"]), exp(-tab[, "coef"]), exp(ci))
  dimnames(ci_tab) <- list(rownames(tab),
                           c("exp(coef)", "exp(-coef)",
                             paste0("lower .", sub("^0?\\.", "", format(conf.int))),
                             paste0("upper .", sub("^0?\\.", "", format(conf.int)))))
  structure(list(
    call = object$call,
    coefficients = tab,
    conf.int = ci_tab,
    conf.level = conf.int,
    logtest = object$lr_test,
    waldtest = object$wald_test,
    sctest = object$score_test,
    loglik = object$loglik,
    n = object$n,
    nevent = object$nevent,
    na.action = object$na.action,
    aliased = object$aliased,
    rank = object$rank,
    converged = object$converged,
    iter = object$iter,
    ties = object$ties
  ), class = "summary.cox_fit")
}

print.summary.cox_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                  signif.stars = getOption("show.signif.stars"),
                                  ...) {
  if (!is.null(x$call)) {
    cat("Call:\n")
    dput(x$call)
    cat("\n")
  }
  print_footer(x)
  cat("Ties handled by ", if (x$ties == "efron") "Efron's" else "Breslow's",
      " method\n", sep = "")
  if (nrow(x$coefficients)) {
    cat("\n")
    printCoefmat(x$coefficients, digits = digits, signif.stars = signif.stars,
                 P.values = TRUE, has.Pvalue = TRUE, na.print = "NA")
    cat("\n")
    print(x$conf.int, digits = digits, na.print = "NA")
  }
  cat("\nLog partial likelihood: ",
      format(x$loglik[1L], digits = digits + 2L), " at the start, ",
      format(x$loglik[2L], digits = digits + 2L), " at the fit\n", sep = "")
  cat("Likelihood ratio test= ", format_test(x$logtest, digits), "\n",
      "Wald test            = ", format_test(x$waldtest, digits), "\n",
      "Score (logrank) test = ", format_test(x$sctest, digits), "\n", sep = "")
  invisible(x)
}
