# Checks of the fit's toolkit arguments.

# A 'reference' or 'type' argument matched against its choices, with an
# error that lists them.
check_choice <- function(x, choices, name) {
  if (!is.character(x) || length(x) < 1L || is.na(x[1L]))
    qv_stop("'", name, "' must be one of ",
            paste0('"', choices, '"', collapse = ", "), argument = name)
  if (identical(x, choices)) return(choices[1L])
  hit <- pmatch(x[1L], choices)
  if (length(x) != 1L || is.na(hit))
    qv_stop("'", name, "' must be one of ",
            paste0('"', choices, '"', collapse = ", "), argument = name)
  choices[hit]
}

check_level <- function(level, name = "conf_level") {
  if (!is.numeric(level) || length(level) != 1L || !is.finite(level) ||
      level <= 0 || level >= 1)
    qv_stop("'", name, "' must be a single number between 0 and 1",
            argument = name)
  as.double(level)
}

check_fit_object <- function(object, name = "object") {
  if (!inherits(object, "cox_fit"))
    qv_stop("'", name, "' must be a cox_fit object", argument = name)
  # [[ ]], since $ would take 'xlevels' for a missing 'x'.
  if (is.null(object[["x"]]) || is.null(object[["y"]]))
    qv_stop("'", name, "' does not hold its data; refit it with cox_fit()",
            argument = name)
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
  stop_unused_args(fun, nm)
}

# The error for arguments of names 'nm' ("" for an unnamed one) that 'fun'
# does not use. Its argument is the first name, or "..." when none has one.
stop_unused_args <- function(fun, nm) {
  named <- nm[nzchar(nm)]
  what <- if (!length(named)) "an unnamed argument"
          else paste0(if (length(named) > 1L) "arguments " else "argument ",
                      paste0("'", named, "'", collapse = ", "),
                      if (length(named) < length(nm)) " and unnamed ones")
  qv_stop(fun, "() got ", what, " that it does not use",
          argument = if (length(named)) named[1L] else "...",
          class = "quolvin64_unused_argument")
}

# The errors of the shared checks about an element of 'newdata' (its time
# or offset, say) become errors of the argument 'newdata', whose message
# says where the element is.
as_newdata_error <- function(expr) {
  tryCatch(expr, quolvin64_error = function(e) {
    if (identical(e$argument, "newdata")) stop(e)
    e$message <- paste0("in 'newdata', ", e$message)
    if (!is.null(e$what)) e$what <- paste0("in 'newdata', ", e$what)
    e$argument <- "newdata"
    stop(e)
  })
}

# The times of predict(): one time for every row, or one per row; a
# missing time predicts NA.
check_times <- function(times, n) {
  if (!is.numeric(times) || !is.null(dim(times)) ||
      !(length(times) %in% c(1L, n)))
    qv_stop("'times' must be one number or one per row (", n, " rows)",
            argument = "times",
            class = if (is.numeric(times) && is.null(dim(times)))
                      "quolvin64_bad_length")
  rep_len(as.double(times), n)
}
