# Placeholder: replaced by the cox_screen() implementation.
cox_screen <- function(candidates, ...) stop("not implemented")
print.cox_screen <- function(x, ...) invisible(x)
summary.cox_screen <- function(object, ...) object
print.summary.cox_screen <- function(x, ...) invisible(x)
as.data.frame.cox_screen <- function(x, ...) x
plot.cox_screen <- function(x, ...) invisible(NULL)
