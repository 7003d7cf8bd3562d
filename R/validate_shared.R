# Argument checks shared by cox_fit(), its toolkit and cox_screen().
#
# The compiled entries validate nothing, and a wrong length passed through
# .C writes outside R's vectors, so every argument is checked here before any
# call. Each check stops with a message that names the argument and the
# first offending row, and returns the value coerced to the storage mode the
# entries expect; the caller's object is never modified. The conditions are
# made in R/validate_conditions.R.

# Largest covariate count the compiled fit accepts.
max_covariates <- 32767L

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

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    qv_stop("'", name, "' must be TRUE or FALSE", argument = name)
  x
}
