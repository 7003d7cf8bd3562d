# Test statistics and the coefficient table of a fitted model.

# b' V^- b over the estimated coefficients, where V restricted to them is
# the inverse of their information.
wald_statistic <- function(b, var, aliased) {
  keep <- !aliased
  if (!any(keep)) return(0)
  bk <- b[keep]
  vk <- var[keep, keep, drop = FALSE]
  if (!all(is.finite(bk)) || !all(is.finite(vk))) return(NA_real_)
  tryCatch(sum(bk * solve(vk, bk)), error = function(e) NA_real_)
}

chisq_test <- function(statistic, df) {
  p <- if (df > 0 && is.finite(statistic))
    pchisq(statistic, df, lower.tail = FALSE) else NA_real_
  c(statistic = statistic, df = df, p_value = p)
}

coef_table <- function(object) {
  b <- object$coefficients
  se <- sqrt(diag(vcov(object)))
  z <- b / se
  cbind(coef = b, `exp(coef)` = exp(b), `se(coef)` = se, z = z,
        `Pr(>|z|)` = 2 * pnorm(-abs(z)))
}
