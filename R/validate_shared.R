# Argument checks shared by cox_fit() and cox_screen().
#
# The compiled entries validate nothing, and a wrong length passed through
# .C writes outside R's vectors, so every argument is checked here before any
# call. Each check stops with a message that names the argument and the
# first offending row, and returns the value coerced to the storage mode the
# entries expect; the caller's object is never modified.
#
# Every error of the package is a condition of class "quolvin64_error" that
# carries the name of the argument at fault (or NULL) in its field
# 'argument'; an error about one row of an argument is also of class
# "quolvin64_bad_row", with the row in its field 'row'. Code that handles
# them tests the class and reads the fields, never the message.

# Largest covariate count the compiled fit accepts.
max_covariates <- 32767L

# Stops with the message pasted from '...'; 'argument' names the argument
# at fault and 'class' adds classes in front of "quolvin64_error". Further
# fields of the condition can be given in 'fields' (a named list).
qv_stop <- function(..., argument = NULL, class = NULL, fields = list()) {
  cnd <- structure(
    c(list(message = paste0(...), call = NULL, argument = argument), fields),
    class = c(class, "quolvin64_error", "error", "condition"))
  stop(cnd)
}

# Stops because row 'row' of argument 'name' is wrong. The message is
# 'what', then "row <row>", then 'detail', for example
# "'weights' must be non-negative: " "row 5" " is -0.5". The condition
# keeps the three parts (fields what, row, detail), so that a caller who
# knows the rows under other labels can say the same of its own row
# (relabel_rows()).
qv_stop_row <- function(name, row, what, detail) {
  qv_stop(what, "row ", row, detail, argument = name,
          class = "quolvin64_bad_row",
          fields = list(row = row, what = what, detail = detail))
}

# Stops unless each element of 'args', a named list of vectors or matrices
# (NULL elements are skipped), has n elements or rows. 'source' says where
# n comes from, for example "'x' has 6 rows"; the message names every
# argument whose length differs from n, and then the source:
#   "'time' has 5 elements and 'weights' has 4 elements, but 'x' has 6 rows"
check_lengths <- function(args, n, source) {
  args <- args[!vapply(args, is.null, TRUE)]
  len <- vapply(args, function(a) as.double(NROW(a)), 0)
  bad <- names(args)[len != n]
  if (!length(bad)) return(invisible(TRUE))
  unit <- vapply(args[bad], function(a)
    if (length(dim(a)) > 1L) " rows" else " elements", "")
  parts <- paste0("'", bad, "' has ", format(len[bad], scientific = FALSE,
                                             trim = TRUE), unit)
  said <- if (length(parts) == 1L) paste0(parts, " but ") else
    paste0(paste(parts[-length(parts)], collapse = ", "), " and ",
           parts[length(parts)], ", but ")
  qv_stop(said, source, argument = bad[1L],
          class = "quolvin64_bad_length")
}

# Describes a non-finite value the way R prints it.
describe_value <- function(v) {
  if (is.na(v) && !is.nan(v)) "NA" else format(v)
}

# Numeric vector of length n (when n is given), finite unless allowed
# otherwise. Logicals are accepted and become 0/1.
check_real <- function(x, name, n = NULL, finite = TRUE) {
  if (is.factor(x) || !(is.numeric(x) || is.logical(x)))
    qv_stop("'", name, "' must be numeric, not ", class(x)[1L], argument = name)
  if (!is.null(dim(x)) && length(dim(x)) > 1L && ncol(x) != 1L)
    qv_stop("'", name, "' must be a vector, not a matrix with ",
            ncol(x), " columns", argument = name)
  x <- as.vector(x)
  storage.mode(x) <- "double"
  if (!is.null(n) && length(x) != n)
    qv_stop("'", name, "' has ", length(x), " elements but there are ", n,
            " observations", argument = name, class = "quolvin64_bad_length")
  if (finite) {
    bad <- which(!is.finite(x))
    if (length(bad))
      qv_stop_row(name, bad[1L], paste0("'", name, "' must be finite: "),
                  paste0(" is ", describe_value(x[bad[1L]])))
  }
  x
}

# Event indicator: 0/1 numbers or logicals, returned as integer.
check_status <- function(status, n, name = "status") {
  s <- check_real(status, name, n)
  bad <- which(s != 0 & s != 1)
  if (length(bad))
    qv_stop_row(name, bad[1L],
                paste0("'", name, "' must be 0 (censored) or 1 (event): "),
                paste0(" is ", format(s[bad[1L]])))
  storage.mode(s) <- "integer"
  s
}

# Case weights: finite and non-negative.
check_weights <- function(weights, n, name = "weights") {
  w <- check_real(weights, name, n)
  bad <- which(w < 0)
  if (length(bad))
    qv_stop_row(name, bad[1L], paste0("'", name, "' must be non-negative: "),
                paste0(" is ", format(w[bad[1L]])))
  w
}

# Numeric matrix with n rows (a vector is one column), returned as a double
# matrix. Non-finite values are errors unless finite = FALSE.
check_matrix <- function(x, name, n = NULL, finite = TRUE) {
  if (is.data.frame(x)) {
    ok <- vapply(x, function(col) is.numeric(col) || is.logical(col), TRUE)
    if (!all(ok))
      qv_stop("'", name, "' must have numeric columns: column '",
              names(x)[!ok][1L], "' is ", class(x[[which(!ok)[1L]]])[1L],
              argument = name)
    x <- as.matrix(x)
  }
  if (is.null(dim(x))) {
    if (!(is.numeric(x) || is.logical(x)) || is.factor(x))
      qv_stop("'", name, "' must be a numeric matrix, not ", class(x)[1L],
              argument = name)
    x <- matrix(x, ncol = 1L)
  }
  if (length(dim(x)) != 2L || !(is.numeric(x) || is.logical(x)))
    qv_stop("'", name, "' must be a numeric matrix", argument = name)
  storage.mode(x) <- "double"
  if (!is.null(n) && nrow(x) != n)
    qv_stop("'", name, "' has ", nrow(x), " rows but there are ", n,
            " observations", argument = name, class = "quolvin64_bad_length")
  if (finite) {
    bad <- which(!is.finite(x))
    if (length(bad)) {
      i <- (bad[1L] - 1L) %% nrow(x) + 1L
      j <- (bad[1L] - 1L) %/% nrow(x) + 1L
      col <- if (!is.null(colnames(x))) paste0("'", colnames(x)[j], "'")
             else j
      qv_stop_row(name, i, paste0("'", name, "' must be finite: "),
                  paste0(" of column ", col, " is ",
                         describe_value(x[bad[1L]])))
    }
  }
  x
}

# Number of observations taken from 'time', which must have at least one.
check_n_obs <- function(n, name = "time") {
  if (n < 1L)
    qv_stop("'", name, "' has no rows: at least one observation is needed",
            argument = name)
  if (n > .Machine$integer.max)
    qv_stop("'", name, "' has ", n, " rows, more than the ",
            .Machine$integer.max, " the compiled fit can take",
            argument = name)
  as.integer(n)
}

# A fit of p covariates on n observations needs a work area of
# work_length(n, p) reals and an n x p covariate matrix, each of which .C
# passes as one vector of at most .Machine$integer.max elements.
check_fit_size <- function(n, p, name = "x") {
  if (p > max_covariates)
    qv_stop("'", name, "' has ", p, " covariates; at most ", max_covariates,
            " are allowed", argument = name)
  if (work_length(n, p) > .Machine$integer.max ||
      as.double(n) * p > .Machine$integer.max)
    qv_stop("'", name, "' is too large: ", n, " observations of ", p,
            " covariates exceed what one compiled fit can hold",
            argument = name)
  invisible(TRUE)
}

# A whole number within [lower, upper], returned as integer.
check_count <- function(x, name, lower = 0L, upper = .Machine$integer.max) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x != round(x) ||
      x < lower || x > upper)
    qv_stop("'", name, "' must be a single whole number from ", lower,
            " to ", upper, argument = name)
  as.integer(x)
}

# ---------------------------------------------------------------------------
# Checks of cox_fit() alone.

check_no_dots <- function(...) {
  extra <- names(list(...))
  if (...length()) {
    label <- if (is.null(extra) || !nzchar(extra[1L])) "an unnamed argument"
             else paste0("'", extra[1L], "'")
    qv_stop("cox_fit() got ", label, " that it does not use",
            argument = if (is.null(extra) || !nzchar(extra[1L])) NULL
                       else extra[1L])
  }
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

# Stratum labels (any vector or factor) to integer codes, one per row.
check_strata <- function(strata, n) {
  if (is.null(strata)) return(rep(1L, n))
  if (!is.atomic(strata) || (!is.null(dim(strata)) && length(dim(strata)) > 1L
                             && ncol(strata) != 1L))
    qv_stop("'strata' must be a vector or a factor, not ", class(strata)[1L],
            argument = "strata")
  if (length(strata) != n)
    qv_stop("'strata' has ", length(strata), " elements but there are ", n,
            " observations", argument = "strata",
            class = "quolvin64_bad_length")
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
      length(lhs) != 3L)
    return(invisible(TRUE))
  env <- environment(formula)
  if (is.null(env)) env <- parent.frame()
  for (k in 1:2) {
    expr <- lhs[[k + 1L]]
    v <- tryCatch(eval(expr, if (is.null(data)) env else data, env),
                  error = function(e) NULL)
    if (is.factor(v)) {
      name <- c("time", "status")[k]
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

# ---------------------------------------------------------------------------
# Checks of the fit's toolkit arguments.

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    qv_stop("'", name, "' must be TRUE or FALSE")
  x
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

# Cluster labels for the robust variance: one per row, none missing.
check_cluster <- function(cluster, n) {
  if (is.null(cluster)) return(NULL)
  if (!is.atomic(cluster) || (!is.null(dim(cluster)) &&
                              length(dim(cluster)) > 1L && ncol(cluster) != 1L))
    qv_stop("'cluster' must be a vector or a factor, not ", class(cluster)[1L])
  if (length(cluster) != n)
    qv_stop("'cluster' has ", length(cluster), " elements but there are ", n,
            " observations")
  bad <- which(is.na(cluster))
  if (length(bad))
    qv_stop("'cluster' must not be missing: row ", bad[1L], " is NA")
  as.integer(factor(as.vector(cluster)))
}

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

# ---------------------------------------------------------------------------
# Checks of cox_screen().
#
# A screen has one row per subject in 'time', 'status' and 'base', and the
# candidates have one row per subject too unless 'ids' matches the subjects
# to the rows of the candidate source. The messages name the argument whose
# length disagrees with the reference: the candidates' rows when they set
# the number of subjects, 'time' otherwise.

# Matches a single string against its choices (partial matching allowed)
# and names the argument when it does not match.
screen_choice <- function(x, choices, name) {
  if (!is.character(x) || length(x) != 1L || is.na(x))
    qv_stop("'", name, "' must be one of ",
            paste0("\"", choices, "\"", collapse = ", "))
  i <- pmatch(x, choices)
  if (is.na(i))
    qv_stop("'", name, "' must be one of ",
            paste0("\"", choices, "\"", collapse = ", "), ", not \"", x, "\"")
  choices[i]
}


# The options of a screen that do not depend on the data.
check_screen_options <- function(mode, base, cores, cl, chunk_size, progress,
                                 p_adjust, estimates, missing, conf_level,
                                 out_file) {
  mode <- screen_choice(mode, c("alone", "added"), "mode")
  if (mode == "added" && is.null(base))
    qv_stop("mode \"added\" needs the base covariates in 'base'")
  if (!is.null(cl) && !inherits(cl, "cluster"))
    qv_stop("'cl' must be a cluster made by the parallel package ",
            "(for example parallel::makePSOCKcluster()), not ", class(cl)[1L])
  if (!is.null(chunk_size))
    chunk_size <- check_count(chunk_size, "chunk_size", lower = 1L)
  if (!is.numeric(conf_level) || length(conf_level) != 1L ||
      !is.finite(conf_level) || conf_level <= 0 || conf_level >= 1)
    qv_stop("'conf_level' must be a single number between 0 and 1")
  if (!is.null(out_file) && (!is.character(out_file) ||
                             length(out_file) != 1L || is.na(out_file) ||
                             !nzchar(out_file)))
    qv_stop("'out_file' must be a single file name")
  list(mode = mode,
       cores = check_count(cores, "cores", lower = 1L),
       cl = cl,
       chunk_size = chunk_size,
       progress = check_flag(progress, "progress"),
       p_adjust = screen_choice(p_adjust, p.adjust.methods, "p_adjust"),
       estimates = check_flag(estimates, "estimates"),
       missing = screen_choice(missing, c("omit", "na"), "missing"),
       conf_level = as.double(conf_level),
       out_file = out_file)
}

# Length of a per-subject argument against the reference, a phrase such as
# "'candidates' has 40 rows, one per subject".
check_screen_length <- function(len, name, what, ref_n, ref) {
  if (len != ref_n)
    qv_stop("'", name, "' has ", len, " ", what, " but ", ref)
}

# time, status and base of a screen of n subjects; 'ref' names the argument
# that set n. Every subject censored leaves the partial likelihood without
# information, and so does a single subject: both are errors, as in a fit.
check_screen_data <- function(time, status, base, n, ref, added) {
  time <- check_real(time, "time")
  check_screen_length(length(time), "time", "elements", n, ref)
  status <- check_real(status, "status")
  check_screen_length(length(status), "status", "elements", n, ref)
  status <- check_status(status, n)
  if (!any(status == 1L))
    qv_stop("'status' has no event with a positive weight: the partial ",
            "likelihood carries no information")
  base_x <- NULL
  if (added) {
    base_x <- check_matrix(base, "base")
    check_screen_length(nrow(base_x), "base", "rows", n, ref)
    base_x <- check_matrix(base_x, "base", n)
    if (ncol(base_x) + 1L > max_covariates)
      qv_stop("'base' has ", ncol(base_x), " columns; at most ",
              max_covariates - 1L, " base covariates are allowed, since ",
              "every fit adds the candidate to them")
    check_fit_size(n, ncol(base_x) + 1L, "base")
  }
  if (n < 2L)
    qv_stop("'time' has a single observation: the partial likelihood ",
            "carries no information")
  list(time = time, status = status, base = base_x)
}

# Rows of the candidate source for the subjects, matched by identifier.
# Every subject must be found: dropping subjects of the survival data would
# change the screen without the caller asking for it. Rows of the source
# that are no subject are left out, since a genotype file usually holds more
# samples than one study's survival data.
check_screen_ids <- function(ids, source_ids, n) {
  if (is.factor(ids)) ids <- as.character(ids)
  if (!is.atomic(ids) || !is.null(dim(ids)))
    qv_stop("'ids' must be a vector of subject identifiers")
  ids <- as.character(ids)
  check_screen_length(length(ids), "ids", "elements", n,
                      paste0("'time' has ", n, " elements, one per subject"))
  if (anyNA(ids))
    qv_stop("'ids' must not be missing: row ", which(is.na(ids))[1L], " is NA")
  if (anyDuplicated(ids))
    qv_stop("'ids' must be unique: row ", anyDuplicated(ids), " repeats '",
            ids[anyDuplicated(ids)], "'")
  if (is.null(source_ids))
    qv_stop("'ids' was given but 'candidates' has no row identifiers to ",
            "match them to")
  if (anyDuplicated(source_ids))
    qv_stop("the row identifiers of 'candidates' must be unique: '",
            source_ids[anyDuplicated(source_ids)], "' repeats")
  rows <- match(ids, source_ids)
  if (anyNA(rows)) {
    miss <- ids[is.na(rows)]
    qv_stop(length(miss), " subject(s) of 'ids' are not rows of ",
            "'candidates': ", paste0("'", utils::head(miss, 5L), "'",
                                     collapse = ", "),
            if (length(miss) > 5L) ", ...")
  }
  rows
}
