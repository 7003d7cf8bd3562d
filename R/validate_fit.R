# Checks of cox_fit() alone.

# The arguments are named, not evaluated: a misspelt 'wieghts = w' names a
# column of the data, which the caller's frame does not have.
check_no_dots <- function(...) {
  if (!...length()) return(invisible())
  extra <- names(substitute(list(...)))[-1L]
  named <- !is.null(extra) && nzchar(extra[1L])
  qv_stop("cox_fit() got ",
          if (named) paste0("'", extra[1L], "'") else "an unnamed argument",
          " that it does not use", argument = if (named) extra[1L] else "...",
          class = "quolvin64_unused_argument")
}

check_tolerance <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 0)
    qv_stop("'", name, "' must be a single finite number >= 0", argument = name)
  as.double(x)
}

check_ties <- function(ties) {
  choices <- c("efron", "breslow")
  tryCatch(match.arg(ties, choices),
           error = function(e)
             qv_stop("'ties' must be one of \"efron\" or \"breslow\"",
                     argument = "ties"))
}

# A cox_control() object, or a list of its settings, re-validated so that a
# list edited by hand cannot carry a bad value to the compiled fit.
as_cox_control <- function(control) {
  if (!is.list(control))
    qv_stop("'control' must be a list made by cox_control()",
            argument = "control")
  known <- names(formals(cox_control))
  given <- names(control)
  if (length(control) &&
      (is.null(given) || !all(nzchar(given)) || !all(given %in% known))) {
    bad <- if (is.null(given)) "" else given[!nzchar(given) | !given %in% known]
    qv_stop("'control' has an unknown setting '", bad[1L],
            "': the settings are ", paste(known, collapse = ", "),
            argument = "control")
  }
  do.call(cox_control, unclass(control))
}

# Row labels (strata, clusters): a vector, a factor or a one-column
# matrix, with one element per row.
check_label_shape <- function(x, n, name) {
  if (!is.atomic(x) || (!is.null(dim(x)) && length(dim(x)) > 1L &&
                        ncol(x) != 1L))
    qv_stop("'", name, "' must be a vector or a factor, not ", class(x)[1L],
            argument = name)
  if (length(x) != n)
    qv_stop("'", name, "' has ", length(x), " elements but there are ", n,
            " observations", argument = name, class = "quolvin64_bad_length")
}

# Stratum labels (any vector or factor) to integer codes, one per row.
check_strata <- function(strata, n) {
  if (is.null(strata)) return(rep(1L, n))
  check_label_shape(strata, n, "strata")
  bad <- which(is.na(strata))
  if (length(bad))
    qv_stop_row("strata", bad[1L], "'strata' must not be missing: ",
                paste0(" is ", if (is.numeric(strata))
                  describe_value(strata[bad[1L]]) else "NA"))
  as.integer(factor(as.vector(strata)))
}

check_init <- function(init, p) {
  if (is.null(init)) return(rep(0, p))
  if (is.factor(init) || !(is.numeric(init) || is.logical(init)) ||
      !is.null(dim(init)) && length(dim(init)) > 1L && ncol(init) != 1L)
    qv_stop("'init' must be a numeric vector", argument = "init")
  init <- as.double(init)
  if (length(init) != p)
    qv_stop("'init' has ", length(init), " elements but the model has ", p,
            if (p == 1L) " coefficient" else " coefficients",
            argument = "init")
  bad <- which(!is.finite(init))
  if (length(bad))
    qv_stop("'init' must be finite: element ", bad[1L], " is ",
            describe_value(init[bad[1L]]), argument = "init")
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
            "likelihood carries no information", argument = "status")
  list(strata = strata, weights = weights, offset = offset, init = init)
}

# cbind() turns a factor into its integer codes, so a factor status of
# levels "0" and "1" would reach the fit as 1 and 2. The columns of
# cbind(time, status) in a formula's response are looked at before the
# model frame is built, and a factor is refused. 'data' is the formula
# method's data (NULL when it has none); a column that cannot be evaluated
# here is left for the model frame to report.
check_response_factors <- function(formula, data) {
  lhs <- formula[[2L]]
  if (!is.call(lhs) || !identical(lhs[[1L]], as.name("cbind")) ||
      !length(lhs) %in% 3:4)
    return(invisible(TRUE))
  env <- environment(formula)
  if (is.null(env)) env <- parent.frame()
  names <- if (length(lhs) == 4L) c("entry", "time", "status")
           else c("time", "status")
  for (k in seq_along(names)) {
    expr <- lhs[[k + 1L]]
    v <- tryCatch(eval(expr, if (is.null(data)) env else data, env),
                  error = function(e) NULL)
    if (is.factor(v)) {
      name <- names[k]
      qv_stop("'", name, "' is a factor: cbind() would use its codes ",
              "(1, 2, ...) rather than its levels; give it as numbers, ",
              "for example as.numeric(as.character(",
              paste(deparse(expr), collapse = " "), "))", argument = name)
    }
  }
  invisible(TRUE)
}

# The model frame may have lost rows to na.action or subset, so a position
# in it is not the row the user knows. Evaluates 'expr' and re-signals an
# error about a row with the row named by its label in 'labels' (the model
# frame's row names): quoted when it is not a number, and the condition's
# field 'row' then holds the label.
relabel_rows <- function(labels, expr) {
  tryCatch(expr, quolvin64_bad_row = function(e) {
    label <- labels[e$row]
    if (is.na(label) || identical(label, as.character(e$row))) stop(e)
    shown <- if (grepl("^[0-9]+$", label)) label else paste0("'", label, "'")
    qv_stop(e$what, "row ", shown, e$detail, argument = e$argument,
            class = "quolvin64_bad_row",
            fields = list(row = label, what = e$what, detail = e$detail))
  })
}

# Event codes as survival data are commonly written: 0/1, logical, or 1/2
# with 1 censored and 2 an event. Codes 1/2 are recognised when every value
# is 1 or 2 and at least one is 2; anything else is left to check_status().
recode_status <- function(status) {
  if (is.numeric(status) && !is.factor(status)) {
    s <- status[!is.na(status)]
    if (length(s) && any(s == 2) && all(s == 1 | s == 2))
      status <- status - 1
  }
  status
}

# Clusters serve only the robust variance, so they make a fit robust when
# 'robust' is left at its default; 'robust = FALSE' given with them asks
# for two variances at once and is refused rather than overruled.
check_robust_cluster <- function(robust, given, cluster) {
  if (given && !robust && !is.null(cluster))
    qv_stop("'robust' is FALSE but 'cluster' is given: clusters serve ",
            "only the robust variance; set robust = TRUE or leave out ",
            "'cluster'", argument = "robust")
  invisible()
}

# Cluster labels for the robust variance: one per row, none missing.
check_cluster <- function(cluster, n) {
  if (is.null(cluster)) return(NULL)
  check_label_shape(cluster, n, "cluster")
  bad <- which(is.na(cluster))
  if (length(bad))
    qv_stop_row("cluster", bad[1L], "'cluster' must not be missing: ", " is NA")
  as.integer(factor(as.vector(cluster)))
}
