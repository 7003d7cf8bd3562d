# Helpers of the screen's tests.

# What expr wrote to the standard error stream (where progress bars go).
stderr_of <- function(expr) {
  paste(capture.output(force(expr), type = "message"), collapse = "\n")
}

# Value of expr and the messages of all warnings it raised.
warnings_of <- function(expr) {
  msgs <- character(0)
  value <- withCallingHandlers(expr, warning = function(w) {
    msgs <<- c(msgs, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = msgs)
}
