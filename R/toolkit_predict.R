# predict(), fitted() and the design of new data for a cox_fit.

# Variance of the coefficients as the toolkit uses it: the robust variance
# when the fit has one, else the model-based one; coefficients that were not
# estimated have zero rows and columns.
coef_var <- function(fit) {
  v <- if (!is.null(fit$robust_var)) fit$robust_var else fit$var
  v[!is.finite(v)] <- 0
  v
}

# The rows of 'newdata' as the fit's arrays: covariates, offset, stratum
# codes and, when 'need_y', time and status. For a formula fit newdata is a
# data frame that goes through the fit's terms, factor levels and
# contrasts; for a matrix fit it is a covariate matrix, or a list with
# element x and optionally time, status, strata and offset.
new_data <- function(fit, newdata, need_y = FALSE) {
  as_newdata_error(
    if (!is.null(fit$terms)) new_formula_data(fit, newdata, need_y)
    else new_matrix_data(fit, newdata, need_y))
}

new_formula_data <- function(fit, newdata, need_y) {
  if (!is.data.frame(newdata) && !is.list(newdata))
    qv_stop("'newdata' must be a data frame", argument = "newdata")
  tt <- delete.response(fit$terms)
  env <- environment(fit$terms)
  mf <- model.frame(tt, newdata, na.action = na.pass, xlev = fit$xlevels)
  x <- model.matrix(tt, mf, contrasts.arg = fit$contrasts)
  x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
  if (!identical(colnames(x), colnames(fit$x)))
    qv_stop("'newdata' does not give the fit's covariates ",
            paste(colnames(fit$x), collapse = ", "), argument = "newdata")
  n <- nrow(x)
  offset <- model.offset(mf)
  if (is.null(offset)) offset <- rep(0, n)
  if (!is.null(fit$call$offset))
    offset <- offset + eval(fit$call$offset, newdata, env)
  labels <- NULL
  if (!is.null(fit$strata)) {
    parts <- c(if (!is.null(fit$call$strata))
                 list(eval(fit$call$strata, newdata, env)),
               lapply(fit$stratum_calls, eval, newdata, env))
    if (!length(parts))
      qv_stop("'newdata' lacks the strata of the fit", argument = "newdata")
    labels <- combine_strata(parts)
  }
  y <- NULL
  if (need_y) {
    y <- tryCatch(eval(fit$formula[[2L]], newdata, env), error = function(e)
      qv_stop("'newdata' must hold the response ",
              deparse(fit$formula[[2L]]), " for this type",
              argument = "newdata"))
    y <- as.matrix(y)
  }
  finish_new_data(fit, x, offset, labels, y, rownames(mf))
}

new_matrix_data <- function(fit, newdata, need_y) {
  nd <- if (is.list(newdata) && !is.data.frame(newdata)) newdata
        else list(x = newdata)
  x <- nd$x
  if (is.null(x))
    qv_stop("'newdata' must be a matrix or a list with element x",
            argument = "newdata")
  if (is.null(dim(x))) x <- matrix(x, ncol = ncol(fit$x))
  x <- check_matrix(x, "newdata", finite = FALSE)
  if (ncol(x) != ncol(fit$x))
    qv_stop("'newdata' has ", ncol(x), " columns but the fit has ",
            ncol(fit$x), " covariates", argument = "newdata")
  n <- nrow(x)
  offset <- if (is.null(nd$offset)) rep(0, n)
            else check_real(nd$offset, "offset", n, finite = FALSE)
  y <- NULL
  if (need_y) {
    if (is.null(nd$time))
      qv_stop("'newdata' must be a list with elements x and time for this type",
              argument = "newdata")
    st <- if (is.null(nd$status)) rep(0, n) else nd$status
    y <- cbind(check_real(nd$time, "time", n, finite = FALSE), st)
    if (!is.null(nd$entry))
      y <- cbind(check_real(nd$entry, "entry", n, finite = FALSE), y)
  }
  finish_new_data(fit, x, offset, nd$strata, y, rownames(x))
}

finish_new_data <- function(fit, x, offset, labels, y, rownames) {
  n <- nrow(x)
  code <- rep(1L, n)
  if (!is.null(fit$strata)) {
    if (is.null(labels))
      qv_stop("'newdata' must give the stratum of each row",
              argument = "newdata")
    if (length(labels) != n)
      qv_stop("'strata' of 'newdata' has ", length(labels),
              " elements but there are ", n, " rows", argument = "newdata",
              class = "quolvin64_bad_length")
    code <- match(as.character(labels), fit$stratum_levels)
    bad <- which(is.na(code) & !is.na(labels))
    if (length(bad))
      qv_stop_row("newdata", bad[1L], "",
                  paste0(" of 'newdata' is in stratum '",
                         as.character(labels)[bad[1L]],
                         "', which the fit does not have"))
  }
  time <- status <- entry <- NULL
  if (!is.null(y)) {
    # A three-column response is (start, stop, status).
    if (ncol(y) == 3L) entry <- as.double(y[, 1L])
    time <- as.double(y[, ncol(y) - 1L])
    status <- recode_status(as.double(y[, ncol(y)]))
  }
  list(x = x, offset = as.double(offset), strata = code, time = time,
       status = status, entry = entry, rownames = rownames)
}

predict_types <- c("lp", "risk", "expected", "survival")

predict.cox_fit <- function(object, newdata = NULL,
                            type = c("lp", "risk", "expected", "survival"),
                            se.fit = FALSE, reference = c("sample", "zero"),
                            times = NULL, ...) {
  check_fit_object(object)
  check_unused_args("predict", ...)
  type <- check_choice(type, predict_types, "type")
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
      # The hazard over a (start, stop] row's own interval; at other
      # 'times' a row is a new subject.
      entry <- if (is.null(times)) nd$entry
      h <- if (is.null(entry))
        cumulative_terms(rs, at, stratum, covariates = FALSE)$h
      else interval_terms(rs, entry, at, stratum, covariates = FALSE)$h
      exp(linear_predictor(object, x, offset - rs$shift[stratum])) * h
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
    out <- data.frame(fit$y, fit$x, check.names = FALSE)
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
