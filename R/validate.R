# Argument checks shared by cox_fit() and cox_screen().
#
# The compiled entries validate nothing, and a wrong length passed through
# .C writes outside R's vectors, so every argument is checked here before any
# call. Each check stops with a message that names the argument and the
# first offending row, and returns the value coerced to the storage mode the
# entries expect; the caller's object is never modified.

# Largest covariate count the compiled fit accepts.
max_covariates <- 32767L

qv_stop <- function(...) stop(paste0(...), call. = FALSE)

# Describes a non-finite value the way R prints it.
describe_value <- function(v) {
  if (is.na(v) && !is.nan(v)) "NA" else format(v)
}

# Numeric vector of length n (when n is given), finite unless allowed
# otherwise. Logicals are accepted and become 0/1.
check_real <- function(x, name, n = NULL, finite = TRUE) {
  if (is.factor(x) || !(is.numeric(x) || is.logical(x)))
    qv_stop("'", name, "' must be numeric, not ", class(x)[1L])
  if (!is.null(dim(x)) && length(dim(x)) > 1L && ncol(x) != 1L)
    qv_stop("'", name, "' must be a vector, not a matrix with ",
            ncol(x), " columns")
  x <- as.vector(x)
  storage.mode(x) <- "double"
  if (!is.null(n) && length(x) != n)
    qv_stop("'", name, "' has ", length(x), " elements but there are ", n,
            " observations")
  if (finite) {
    bad <- which(!is.finite(x))
    if (length(bad))
      qv_stop("'", name, "' must be finite: row ", bad[1L], " is ",
              describe_value(x[bad[1L]]))
  }
  x
}

# Event indicator: 0/1 numbers or logicals, returned as integer.
check_status <- function(status, n, name = "status") {
  s <- check_real(status, name, n)
  bad <- which(s != 0 & s != 1)
  if (length(bad))
    qv_stop("'", name, "' must be 0 (censored) or 1 (event): row ", bad[1L],
            " is ", format(s[bad[1L]]))
  storage.mode(s) <- "integer"
  s
}

# Case weights: finite and non-negative.
check_weights <- function(weights, n, name = "weights") {
  w <- check_real(weights, name, n)
  bad <- which(w < 0)
  if (length(bad))
    qv_stop("'", name, "' must be non-negative: row ", bad[1L], " is ",
            format(w[bad[1L]]))
  w
}

# Numeric matrix with n rows (a vector is one column), returned as a double
# matrix. Non-finite values are errors unless finite = FALSE.
check_matrix <- function(x, name, n = NULL, finite = TRUE) {
  if (is.data.frame(x)) {
    ok <- vapply(x, function(col) is.numeric(col) || is.logical(col), TRUE)
    if (!all(ok))
      qv_stop("'", name, "' must have numeric columns: column '",
              names(x)[!ok][1L], "' is ", class(x[[which(!ok)[1L]]])[1L])
    x <- as.matrix(x)
  }
  if (is.null(dim(x))) {
    if (!(is.numeric(x) || is.logical(x)) || is.factor(x))
      qv_stop("'", name, "' must be a numeric matrix, not ", class(x)[1L])
    x <- matrix(x, ncol = 1L)
  }
  if (length(dim(x)) != 2L || !(is.numeric(x) || is.logical(x)))
    qv_stop("'", name, "' must be a numeric matrix")
  storage.mode(x) <- "double"
  if (!is.null(n) && nrow(x) != n)
    qv_stop("'", name, "' has ", nrow(x), " rows but there are ", n,
            " observations")
  if (finite) {
    bad <- which(!is.finite(x))
    if (length(bad)) {
      i <- (bad[1L] - 1L) %% nrow(x) + 1L
      j <- (bad[1L] - 1L) %/% nrow(x) + 1L
      col <- if (!is.null(colnames(x))) paste0("'", colnames(x)[j], "'")
             else j
      qv_stop("'", name, "' must be finite: row ", i, " of column ", col,
              " is ", describe_value(x[bad[1L]]))
    }
  }
  x
}

# Number of observations taken from 'time', which must have at least one.
check_n_obs <- function(n, name = "time") {
  if (n < 1L) qv_stop("'", name, "' has no rows: at least one observation is needed")
  if (n > .Machine$integer.max)
    qv_stop("'", name, "' has ", n, " rows, more than the ",
            .Machine$integer.max, " the compiled fit can take")
  as.integer(n)
}

# A fit of p covariates on n observations needs a work area of
# 2 p^2 + 3 p + 2 n reals and an n x p covariate matrix, each of which .C
# passes as one vector of at most .Machine$integer.max elements.
check_fit_size <- function(n, p, name = "x") {
  if (p > max_covariates)
    qv_stop("'", name, "' has ", p, " covariates; at most ", max_covariates,
            " are allowed")
  work <- 2 * p^2 + 3 * p + 2 * n
  if (work > .Machine$integer.max || as.double(n) * p > .Machine$integer.max)
    qv_stop("'", name, "' is too large: ", n, " observations of ", p,
            " covariates exceed what one compiled fit can hold")
  invisible(TRUE)
}

# A whole number within [lower, upper], returned as integer.
check_count <- function(x, name, lower = 0L, upper = .Machine$integer.max) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x != round(x) ||
      x < lower || x > upper)
    qv_stop("'", name, "' must be a single whole number from ", lower,
            " to ", upper)
  as.integer(x)
}
