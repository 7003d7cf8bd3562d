# tidy(), glance() and augment() for cox_fit, in the manner of broom.

tidy.cox_fit <- function(x, exponentiate = FALSE, conf.int = FALSE,
                         conf.level = 0.95, ...) {
  check_unused_args("tidy", ...)
  exponentiate <- check_flag(exponentiate, "exponentiate")
  conf.int <- check_flag(conf.int, "conf.int")
  conf.level <- check_level(conf.level, "conf.level")
  tab <- coef_table(x)
  out <- data.frame(term = rownames(tab), estimate = tab[, "coef"],
                    std.error = tab[, "se(coef)"], statistic = tab[, "z"],
                    p.value = tab[, "Pr(>|z|)"], stringsAsFactors = FALSE,
                    row.names = NULL)
  if (!is.null(x$robust_var))
    out$naive.std.error <- sqrt(diag(x$var))
  if (conf.int) {
    ci <- confint(x, level = conf.level)
    out$conf.low <- ci[, 1L]
    out$conf.high <- ci[, 2L]
  }
  if (exponentiate) {
    out$estimate <- exp(out$estimate)
    if (conf.int) {
      out$conf.low <- exp(out$conf.low)
      out$conf.high <- exp(out$conf.high)
    }
  }
  out
}

glance.cox_fit <- function(x, ...) {
  check_unused_args("glance", ...)
  cc <- if (!is.null(x$y)) concordance(x) else NULL
  ll <- x$loglik[2L]
  data.frame(
    n = x$n, nevent = x$nevent,
    statistic.log = x$lr_test[["statistic"]],
    p.value.log = x$lr_test[["p_value"]],
    statistic.sc = x$score_test[["statistic"]],
    p.value.sc = x$score_test[["p_value"]],
    statistic.wald = x$wald_test[["statistic"]],
    p.value.wald = x$wald_test[["p_value"]],
    robust = !is.null(x$robust_var),
    concordance = if (is.null(cc)) NA_real_ else cc$concordance,
    std.error.concordance = if (is.null(cc)) NA_real_ else cc$std.err,
    logLik = ll, AIC = -2 * ll + 2 * x$rank,
    BIC = -2 * ll + log(x$nevent) * x$rank, nobs = x$nevent,
    converged = x$converged, iter = x$iter)
}

# The data with the fitted values (and their standard errors) and, for the
# fit's own rows, residuals appended as .fitted, .se.fit and .resid.
augment.cox_fit <- function(x, data = NULL, newdata = NULL,
                            type.predict = "lp",
                            type.residuals = "martingale", se_fit = FALSE,
                            ...) {
  check_fit_object(x, "x")
  check_unused_args("augment", ...)
  type.predict <- check_choice(type.predict, predict_types, "type.predict")
  # Schoenfeld residuals have a row per event, not per row of the data.
  type.residuals <- check_choice(type.residuals,
                                 setdiff(residual_types,
                                         c("schoenfeld", "scaledsch")),
                                 "type.residuals")
  se_fit <- check_flag(se_fit, "se_fit")
  if (se_fit && !type.predict %in% c("lp", "risk"))
    qv_stop("'se_fit' is available for type.predict \"lp\" and \"risk\" only",
            argument = "se_fit")
  if (!is.null(newdata)) {
    pr <- predict(x, newdata, type = type.predict, se.fit = se_fit)
    out <- as.data.frame(newdata)
    if (se_fit) {
      out$.fitted <- unname(pr$fit)
      out$.se.fit <- unname(pr$se.fit)
    } else out$.fitted <- unname(pr)
    return(out)
  }
  if (is.null(data)) data <- model.frame(x)
  data <- as.data.frame(data)
  # The fit's rows, or the data as given to the fit, to which rows left out
  # by na.action are padded back as NA.
  na <- x$na.action
  n_fit <- length(x$linear.predictors)
  pad <- NULL
  if (nrow(data) != n_fit) {
    if (!length(na) || nrow(data) != n_fit + length(na))
      qv_stop("'data' has ", nrow(data), " rows but the fit was made on ",
              n_fit, " rows", argument = "data",
              class = "quolvin64_bad_length")
    pad <- structure(unclass(na), class = "exclude")
  }
  put <- function(v) naresid(pad, unname(napredict_undo(na, v)))
  pr <- predict(x, type = type.predict, se.fit = se_fit)
  data$.fitted <- put(if (se_fit) pr$fit else pr)
  if (se_fit) data$.se.fit <- put(pr$se.fit)
  data$.resid <- put(residuals(x, type = type.residuals))
  data
}

# Results of predict()/residuals() without the NA padding of na.exclude.
napredict_undo <- function(na, v) {
  if (!inherits(na, "exclude")) v
  else if (is.matrix(v)) v[-na, , drop = FALSE] else v[-na]
}
