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
