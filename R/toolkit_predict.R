# predict(), fitted() and the design of new data for a cox_fit.

predict.cox_fit <- function(object, newdata = NULL,
                            type = c("lp", "risk", "expected", "survival"),
                            se.fit = FALSE, reference = c("sample", "zero"),
                            times = NULL, ...) {
  check_fit_object(object)
  check_unused_args("predict", ...)
  type <- check_choice(type, c("lp", "risk", "expected", "survival"), "type")
  reference <- check_choice(reference, c("sample", "zero"), "reference")
  se.fit <- check_flag(se.fit, "se.fit")
  hazard <- type %in% c("expected", "survival")
  if (se.fit && hazard)
    qv_stop("'se.fit' is available for type \"lp\" and \"risk\" only",
            argument = "se.fit")
  if (!is.null(times) && !hazard)
    qv_stop("'times' is for type \"expected\" and \"survival\" only",
            argument = "times")
  nd <- if (is.null(newdata)) NULL
        else new_data(object, newdata, hazard && is.null(times))
  x <- if (is.null(nd)) object$x else nd$x
  offset <- if (is.null(nd)) object$offset else nd$offset
  if (!is.null(times)) times <- check_times(times, nrow(x))
  lp <- linear_predictor(object, x, offset, reference)

  if (hazard) {
    expected <- if (is.null(nd) && is.null(times)) row_terms(object)$expected
                else {
      stratum <- if (is.null(nd)) object$stratum_code else nd$strata
      at <- if (is.null(times)) nd$time else times
      rs <- risk_set_terms(object)
      ct <- cumulative_terms(rs, at, stratum, covariates = FALSE)
      exp(linear_predictor(object, x, offset - rs$shift[stratum])) * ct$h
    }
    fit <- if (type == "expected") expected else exp(-expected)
  } else {
    fit <- if (type == "lp") lp else exp(lp)
  }
  labels <- if (is.null(nd)) object$row_names else nd$rownames
  names(fit) <- labels
  if (se.fit) {
    xc <- if (reference == "sample") sweep(x, 2L, object$means) else x
    se <- sqrt(rowSums((xc %*% coef_var(object)) * xc))
    if (type == "risk") se <- se * fit
    names(se) <- labels
  }
  if (is.null(nd) && !is.null(object$na.action)) {
    fit <- naresid(object$na.action, fit)
    if (se.fit) se <- naresid(object$na.action, se)
  }
  if (se.fit) list(fit = fit, se.fit = se) else fit
}

fitted.cox_fit <- function(object, ...) {
  check_fit_object(object)
  lp <- object$linear.predictors
  names(lp) <- object$row_names
  naresid(object$na.action, lp)
}

model.matrix.cox_fit <- function(object, ...) {
  check_fit_object(object)
  x <- object$x
  rownames(x) <- object$row_names
  x
}

# The model frame: stored with model = TRUE, else rebuilt from the call in
# the formula's environment, as lm does.
model.frame.cox_fit <- function(formula, ...) {
  fit <- formula
  if (!is.null(fit$model)) return(fit$model)
  if (is.null(fit$terms)) {
    check_fit_object(fit)
    out <- data.frame(time = fit$y[, "time"], status = fit$y[, "status"],
                      fit$x, check.names = FALSE)
    if (!is.null(fit$row_names)) rownames(out) <- fit$row_names
    return(out)
  }
  call <- fit$call
  keep <- match(c("data", "subset", "weights", "offset", "strata", "cluster",
                  "na.action"), names(call), 0L)
  fcall <- call[c(1L, keep)]
  fcall$formula <- strata_terms(fit$formula)
  fcall$drop.unused.levels <- TRUE
  fcall[[1L]] <- quote(stats::model.frame)
  eval(fcall, environment(fit$formula))
}
