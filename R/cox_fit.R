# Placeholder: replaced by the cox_fit() implementation.
cox_fit <- function(x, ...) UseMethod("cox_fit")
cox_fit.default <- function(x, ...) stop("not implemented")
cox_fit.formula <- function(x, ...) stop("not implemented")
cox_control <- function(...) stop("not implemented")
print.cox_fit <- function(x, ...) invisible(x)
summary.cox_fit <- function(object, ...) object
print.summary.cox_fit <- function(x, ...) invisible(x)
coef.cox_fit <- function(object, ...) object$coefficients
vcov.cox_fit <- function(object, ...) object$var
logLik.cox_fit <- function(object, ...) NULL
nobs.cox_fit <- function(object, ...) object$n
confint.cox_fit <- function(object, parm, level = 0.95, ...) NULL
