# anova() for cox_fit: likelihood-ratio tests of nested fits of the same
# rows, or sequential tests of the terms of one fit.

anova.cox_fit <- function(object, ...) {
  fits <- c(list(object), list(...))
  # The fits come unnamed or named; any other named argument is one that
  # anova() does not take, such as 'test'.
  nm <- names(fits)
  if (is.null(nm)) nm <- rep("", length(fits))
  extra <- nzchar(nm) & !vapply(fits, inherits, TRUE, what = "cox_fit")
  if (any(extra)) stop_unused_args("anova", nm[extra])
  if (length(fits) > 1L) return(anova_nested(fits))
  check_fit_object(object)
  anova_terms(object)
}

anova_table <- function(loglik, df, labels, heading) {
  chisq <- c(NA, 2 * diff(loglik))
  ddf <- c(NA, diff(df))
  p <- ifelse(is.na(ddf) | ddf <= 0, NA_real_,
              pchisq(chisq, pmax(ddf, 1), lower.tail = FALSE))
  tab <- data.frame(loglik = loglik, Chisq = chisq, Df = ddf,
                    `Pr(>|Chi|)` = p, check.names = FALSE,
                    row.names = labels)
  structure(tab, heading = heading, class = c("anova", "data.frame"))
}

anova_nested <- function(fits) {
  ok <- vapply(fits, inherits, TRUE, what = "cox_fit")
  if (!all(ok))
    qv_stop("argument ", which(!ok)[1L], " of anova() is not a cox_fit",
            argument = "...")
  lapply(fits, check_fit_object)
  ref <- fits[[1L]]
  same <- function(f) {
    identical(dim(f$y), dim(ref$y)) && all(f$y == ref$y) &&
      all(f$weights == ref$weights) &&
      all(f$stratum_code == ref$stratum_code) &&
      f$ties == ref$ties
  }
  bad <- which(!vapply(fits, same, TRUE))
  if (length(bad))
    qv_stop("fit ", bad[1L], " of anova() was not made on the same rows, ",
            "times, status, weights, strata and ties as fit 1: ",
            "likelihood-ratio tests need fits of the same data",
            argument = "...")
  df <- vapply(fits, function(f) f$rank, 0)
  fits <- fits[order(df)]
  df <- sort(df)
  for (i in seq_along(fits)[-1L]) {
    small <- names(fits[[i - 1L]]$coefficients)[!fits[[i - 1L]]$aliased]
    big <- names(fits[[i]]$coefficients)
    if (!all(small %in% big))
      qv_stop("the fits are not nested: the covariates ",
              paste(setdiff(small, big), collapse = ", "),
              " of one model are not in a larger one", argument = "...")
  }
  labels <- vapply(fits, function(f) {
    if (!is.null(f$formula)) paste(deparse(f$formula[[3L]]), collapse = " ")
    else paste(names(f$coefficients), collapse = " + ")
  }, "")
  ll <- vapply(fits, function(f) f$loglik[2L], 0)
  anova_table(ll, df, paste("Model", seq_along(fits)),
              c("Analysis of deviance of Cox models\n",
                paste0("Model ", seq_along(fits), ": ", labels,
                       collapse = "\n"),
                "\n"))
}

# Refits with the terms added one at a time, in the formula's order (for a
# matrix fit each column is a term).
anova_terms <- function(fit) {
  x <- fit$x
  assign <- attr(x, "assign")
  labels <- if (!is.null(fit$terms)) attr(fit$terms, "term.labels")
            else colnames(x)
  if (is.null(assign)) assign <- seq_len(ncol(x))
  ll <- df <- numeric(length(labels) + 1L)
  for (k in 0:length(labels)) {
    cols <- which(assign <= k)
    f <- if (k == length(labels)) fit else
      suppressWarnings(fit_cox(x[, cols, drop = FALSE], fit$y[, "time"],
                               as.integer(fit$y[, "status"]),
                               fit$stratum_code, fit$weights, fit$offset,
                               fit$ties, rep(0, length(cols)), fit$control,
                               fit_entry(fit)))
    ll[k + 1L] <- f$loglik[2L]
    df[k + 1L] <- f$rank
  }
  anova_table(ll, df, c("NULL", labels),
              paste("Analysis of deviance: terms added sequentially",
                    "(first to last)\n"))
}
