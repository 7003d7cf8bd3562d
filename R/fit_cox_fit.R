# cox_fit(): the user-facing Cox proportional-hazards fit.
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
                            init = NULL, control = cox_control(),
                            robust = FALSE, cluster = NULL, ...,
                            entry = NULL) {
  check_no_dots(...)
  call <- match.call()
  call <- user_call(call)
  if (missing(time)) qv_stop("'time' is missing", argument = "time")
  if (missing(status)) qv_stop("'status' is missing", argument = "status")
  ties <- check_ties(ties)
  control <- as_cox_control(control)

  robust_given <- !missing(robust)
  robust <- check_flag(robust, "robust")
  # The covariate matrix sets the number of observations. A count taken
  # from 'time' would blame every other argument when 'time' is the one of
  # the wrong length; the rows of 'x' are rarely wrong by accident.
  vector_x <- is.null(dim(x)) && !is.list(x)
  x <- check_matrix(x, "x")
  n <- check_n_obs(nrow(x), "x")
  check_lengths(list(time = time, status = status, weights = weights,
                     offset = offset, strata = strata, entry = entry), n,
                paste0("'x' has ", n, if (n == 1L) " row" else " rows"))
  time <- check_real(time, "time", n)
  status <- check_status(recode_status(status), n)
  if (!is.null(entry)) entry <- check_entry(entry, time, n)
  if (ncol(x)) colnames(x) <- covariate_names(x, vector_x)
  args <- check_fit_args(x, time, status, strata, weights, offset, init,
                         "x")
  ids <- cluster
  cluster <- check_cluster(cluster, n)
  check_robust_cluster(robust, robust_given, cluster)
  if (!is.null(entry))
    check_no_overlap(entry, time, as.vector(ids), args$strata)
  fit <- fit_cox(x, time, status, args$strata, args$weights, args$offset,
                 ties, args$init, control, entry)
  fit <- keep_fit_data(fit, x, time, status, args$strata, args$weights,
                       args$offset, strata, row_labels(x, time), entry)
  fit <- with_robust_var(fit, robust, cluster)
  fit$call <- call
  fit
}

cox_fit.formula <- function(x, data, subset, weights, offset, strata,
                            cluster, na.action, ties = c("efron", "breslow"),
                            init = NULL, control = cox_control(),
                            robust = FALSE, model = FALSE, ...) {
  check_no_dots(...)
  call <- match.call()
  call <- user_call(call)
  if (length(x) != 3L)
    qv_stop("'x' must be a two-sided formula: cbind(time, status) ~ covariates",
            argument = "x")
  ties <- check_ties(ties)
  control <- as_cox_control(control)
  robust_given <- !missing(robust)
  robust <- check_flag(robust, "robust")
  model <- check_flag(model, "model")
  check_response_factors(x, if (missing(data)) NULL else data)

  # Build the model frame as lm() does: weights, offset, strata and cluster
  # are looked up in 'data' first, and na.action drops incomplete rows.
  # strata() terms of the formula become columns of the frame.
  mf <- match.call(expand.dots = FALSE)
  keep <- match(c("x", "data", "subset", "weights", "offset", "strata",
                  "cluster", "na.action"), names(mf), 0L)
  mf <- mf[c(1L, keep)]
  names(mf)[names(mf) == "x"] <- "formula"
  mf$formula <- strata_terms(x, if (!missing(data)) data)
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  mf <- eval(mf, parent.frame())
  if (nrow(mf) == 0L)
    qv_stop("the model frame has no rows left after 'subset' and the ",
            "removal of rows with missing values", argument = "subset")

  y <- model.response(mf)
  if (!is.matrix(y) || !ncol(y) %in% 2:3 || !(is.numeric(y) || is.logical(y)))
    qv_stop("the response must be a numeric matrix cbind(time, status), ",
            "or cbind(start, stop, status) for rows followed over ",
            "(start, stop]", argument = "x")
  # A three-column response is (start, stop]: entry, time, status.
  counting <- ncol(y) == 3L
  if (counting) {
    entry_col <- unname(y[, 1L])
    y <- y[, 2:3, drop = FALSE]
  }
  # The Cox model has no intercept. The terms keep one all the same, so that
  # factors are coded by R's default contrasts (treatment contrasts: one
  # column per level after the first) whatever the formula says about the
  # intercept; its column is then dropped.
  split <- split_strata(attr(mf, "terms"), mf)
  strata_labels <- combine_strata(list(mf[["(strata)"]], split$strata))
  terms <- split$terms
  attr(terms, "intercept") <- 1L
  xmat <- model.matrix(terms, mf)
  contrasts <- attr(xmat, "contrasts")
  assign <- attr(xmat, "assign")[colnames(xmat) != "(Intercept)"]
  xmat <- xmat[, colnames(xmat) != "(Intercept)", drop = FALSE]

  args <- relabel_rows(rownames(mf), {
    time <- check_real(unname(y[, 1L]), "time")
    n <- check_n_obs(length(time))
    status <- check_status(recode_status(unname(y[, 2L])), n)
    entry <- if (counting) check_entry(entry_col, time, n)
    xmat <- check_matrix(xmat, "covariates", n)
    c(list(time = time, status = status, x = xmat, entry = entry),
      check_fit_args(xmat, time, status, strata_labels, model.weights(mf),
                     model.offset(mf), init, "covariates"),
      list(cluster = check_cluster(mf[["(cluster)"]], n)))
  })
  check_robust_cluster(robust, robust_given, args$cluster)
  if (counting)
    check_no_overlap(args$entry, args$time, as.vector(mf[["(cluster)"]]),
                     args$strata, labels = rownames(mf))
  fit <- fit_cox(args$x, args$time, args$status, args$strata, args$weights,
                 args$offset, ties, args$init, control, args$entry)
  fit <- keep_fit_data(fit, args$x, args$time, args$status, args$strata,
                       args$weights, args$offset, strata_labels,
                       rownames(mf), args$entry)
  attr(fit$x, "assign") <- assign
  attr(fit$x, "contrasts") <- contrasts
  fit <- with_robust_var(fit, robust, args$cluster)
  if (model) fit$model <- mf
  fit$stratum_calls <- split$calls
  fit$na.action <- attr(mf, "na.action")
  fit$terms <- terms
  fit$formula <- formula(attr(mf, "terms"))
  environment(fit$formula) <- environment(x)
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

covariate_names <- function(x, vector_x) {
  p <- ncol(x)
  nm <- colnames(x)
  default <- if (vector_x && p == 1L) "x" else paste0("x", seq_len(p))
  if (is.null(nm)) return(default)
  nm[is.na(nm) | !nzchar(nm)] <- default[is.na(nm) | !nzchar(nm)]
  nm
}
