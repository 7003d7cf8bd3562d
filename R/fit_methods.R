# Methods for "cox_fit" objects: extractors, update, confidence intervals,
# print and summary; and the print and format methods of cox_control().

format.cox_control <- function(x, ...) {
  paste0("max_iter = ", x$max_iter, ", eps = ", format(x$eps),
         ", toler = ", format(x$toler))
}

print.cox_control <- function(x, ...) {
  cat("Cox fit settings: ", format(x), "\n", sep = "")
  invisible(x)
}

coef.cox_fit <- function(object, complete = TRUE, ...) {
  b <- object$coefficients
  if (complete) b else b[!object$aliased]
}

# The variance of a coefficient that was not estimated is not defined: its
# rows and columns are NA here (the fit itself stores the zeros of the
# generalized inverse).
vcov.cox_fit <- function(object, complete = TRUE, ...) {
  v <- if (is.null(object$robust_var)) object$var else object$robust_var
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
  if (is.null(call))
    qv_stop("'object' holds no call to update", argument = "object")
  if (!missing(formula.)) {
    if (is.null(object$formula))
      qv_stop("'formula.' needs a fit made by the formula method",
              argument = "formula.")
    call[[2L]] <- update(object$formula, formula.)
  }
  extras <- match.call(expand.dots = FALSE)$...
  for (a in names(extras)) call[[a]] <- extras[[a]]
  if (evaluate) eval(call, parent.frame()) else call
}

confint.cox_fit <- function(object, parm, level = 0.95, ...) {
  check_unused_args("confint", ...)
  if (!is.numeric(level) || length(level) != 1L || !is.finite(level) ||
      level <= 0 || level >= 1)
    qv_stop("'level' must be a single number between 0 and 1",
            argument = "level")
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

format_test <- function(test, digits) {
  paste0(format(round(test[["statistic"]], 2), nsmall = 2), " on ",
         test[["df"]], " df, p=", format.pval(test[["p_value"]],
                                               digits = digits))
}

print_footer <- function(x) {
  cat("n= ", x$n, ", number of events= ", x$nevent,
      if (!is.null(x$n_entry)) paste0(", delayed entries= ", x$n_entry),
      "\n", sep = "")
  if (length(x$na.action)) cat("   (", naprint(x$na.action), ")\n", sep = "")
  if (isTRUE(x$flat)) {
    cat("Nothing to fit: no event has another observation in its risk set\n")
    return(invisible(x))
  }
  dependent <- x$aliased & !(if (is.null(x$infinite)) FALSE else x$infinite)
  if (any(dependent))
    cat("Not estimated (aliased with other covariates): ",
        paste(names(x$aliased)[dependent], collapse = ", "), "\n", sep = "")
  if (any(x$infinite))
    cat("Coefficients that may be infinite (the likelihood still rises): ",
        paste(names(x$infinite)[x$infinite], collapse = ", "), "\n",
        sep = "")
  if (!is.null(x$n_cluster))
    cat("Robust (sandwich) variance from ", x$n_cluster,
        " clusters; the Wald tests use it\n", sep = "")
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
    printCoefmat(coef_table_robust(x), digits = digits, signif.stars = FALSE,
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
    qv_stop("'conf.int' must be a single number between 0 and 1",
            argument = "conf.int")
  tab <- coef_table_robust(object)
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
    n_entry = object$n_entry,
    na.action = object$na.action,
    aliased = object$aliased,
    infinite = object$infinite,
    flat = object$flat,
    rank = object$rank,
    converged = object$converged,
    iter = object$iter,
    ties = object$ties,
    n_cluster = object$n_cluster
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
