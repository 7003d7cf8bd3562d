# Checks of the fit's toolkit arguments.

# A 'reference' or 'type' argument matched against its choices, with an
# error that lists them.
check_choice <- function(x, choices, name) {
  if (!is.character(x) || length(x) < 1L || is.na(x[1L]))
    qv_stop("'", name, "' must be one of ",
            paste0('"', choices, '"', collapse = ", "))
  if (identical(x, choices)) return(choices[1L])
  hit <- pmatch(x[1L], choices)
  if (length(x) != 1L || is.na(hit))
    qv_stop("'", name, "' must be one of ",
            paste0('"', choices, '"', collapse = ", "))
  choices[hit]
}

check_level <- function(level, name = "conf_level") {
  if (!is.numeric(level) || length(level) != 1L || !is.finite(level) ||
      level <= 0 || level >= 1)
    qv_stop("'", name, "' must be a single number between 0 and 1")
  as.double(level)
}

check_fit_object <- function(object, name = "object") {
  if (!inherits(object, "cox_fit"))
    qv_stop("'", name, "' must be a cox_fit object")
  if (is.null(object$x) || is.null(object$y))
    qv_stop("'", name, "' does not hold its data; refit it with cox_fit()")
  invisible(object)
}

# Stops when the '...' of a method of the toolkit holds arguments: a method
# takes '...' because its generic does, and a misspelt argument such as
# 'tpye' or 'conf_int' would otherwise be dropped without a word. The
# arguments are named, not evaluated; 'fun' is the method's generic.
check_unused_args <- function(fun, ...) {
  if (!...length()) return(invisible())
  nm <- names(substitute(list(...)))[-1L]
  if (is.null(nm)) nm <- rep("", ...length())
  named <- nm[nzchar(nm)]
  what <- if (!length(named)) "an unnamed argument"
          else paste0(if (length(named) > 1L) "arguments " else "argument ",
                      paste0("'", named, "'", collapse = ", "),
                      if (length(named) < length(nm)) " and unnamed ones")
  qv_stop(fun, "() got ", what, " that it does not use",
          argument = if (length(named)) named[1L])
}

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
  if (!is.null(fit$terms)) new_formula_data(fit, newdata, need_y)
  else new_matrix_data(fit, newdata, need_y)
}

new_formula_data <- function(fit, newdata, need_y) {
  if (!is.data.frame(newdata) && !is.list(newdata))
    qv_stop("'newdata' must be a data frame")
  tt <- delete.response(fit$terms)
  env <- environment(fit$terms)
  mf <- model.frame(tt, newdata, na.action = na.pass, xlev = fit$xlevels)
  x <- model.matrix(tt, mf, contrasts.arg = fit$contrasts)
  x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
  if (!identical(colnames(x), colnames(fit$x)))
    qv_stop("'newdata' does not give the fit's covariates ",
            paste(colnames(fit$x), collapse = ", "))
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
    if (!length(parts)) qv_stop("'newdata' lacks the strata of the fit")
    labels <- combine_strata(parts)
  }
  y <- NULL
  if (need_y) {
    y <- tryCatch(eval(fit$formula[[2L]], newdata, env), error = function(e)
      qv_stop("'newdata' must hold the response ",
              deparse(fit$formula[[2L]]), " for this type"))
    y <- as.matrix(y)
  }
  finish_new_data(fit, x, offset, labels, y, rownames(mf))
}

new_matrix_data <- function(fit, newdata, need_y) {
  nd <- if (is.list(newdata) && !is.data.frame(newdata)) newdata
        else list(x = newdata)
  x <- nd$x
  if (is.null(x)) qv_stop("'newdata' must be a matrix or a list with element x")
  if (is.null(dim(x))) x <- matrix(x, ncol = ncol(fit$x))
  x <- check_matrix(x, "newdata", finite = FALSE)
  if (ncol(x) != ncol(fit$x))
    qv_stop("'newdata' has ", ncol(x), " columns but the fit has ",
            ncol(fit$x), " covariates")
  n <- nrow(x)
  offset <- if (is.null(nd$offset)) rep(0, n)
            else check_real(nd$offset, "offset", n, finite = FALSE)
  y <- NULL
  if (need_y) {
    if (is.null(nd$time))
      qv_stop("'newdata' must be a list with elements x and time for this type")
    st <- if (is.null(nd$status)) rep(0, n) else nd$status
    y <- cbind(check_real(nd$time, "time", n, finite = FALSE), st)
  }
  finish_new_data(fit, x, offset, nd$strata, y, rownames(x))
}

finish_new_data <- function(fit, x, offset, labels, y, rownames) {
  n <- nrow(x)
  code <- rep(1L, n)
  if (!is.null(fit$strata)) {
    if (is.null(labels)) qv_stop("'newdata' must give the stratum of each row")
    if (length(labels) != n)
      qv_stop("'strata' of 'newdata' has ", length(labels),
              " elements but there are ", n, " rows")
    code <- match(as.character(labels), fit$stratum_levels)
    bad <- which(is.na(code) & !is.na(labels))
    if (length(bad))
      qv_stop("row ", bad[1L], " of 'newdata' is in stratum '",
              as.character(labels)[bad[1L]], "', which the fit does not have")
  }
  time <- status <- NULL
  if (!is.null(y)) {
    time <- as.double(y[, 1L])
    status <- recode_status(as.double(y[, 2L]))
  }
  list(x = x, offset = as.double(offset), strata = code, time = time,
       status = status, rownames = rownames)
}

# The times of predict(): one time for every row, or one per row; a
# missing time predicts NA.
check_times <- function(times, n) {
  if (!is.numeric(times) || !is.null(dim(times)) ||
      !(length(times) %in% c(1L, n)))
    qv_stop("'times' must be one number or one per row (", n, " rows)",
            argument = "times")
  rep_len(as.double(times), n)
}
