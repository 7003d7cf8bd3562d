# The Lin-Wei robust ("sandwich") variance of a Cox fit: V B V, where V is
# the model-based variance and B the sum over clusters of the outer
# products of the score contributions summed within each cluster. With
# every row its own cluster B is the empirical variance of the rows' score
# contributions.

with_robust_var <- function(fit, robust, cluster) {
  if (!robust && is.null(cluster)) return(fit)
  rv <- robust_var(fit, cluster)
  fit$robust_var <- rv
  fit$n_cluster <- if (is.null(cluster)) sum(fit$weights > 0)
                   else length(unique(cluster[fit$weights > 0]))
  fit$naive_wald_test <- fit$wald_test
  fit$wald_test <- chisq_test(
    wald_statistic(fit$coefficients - fit$init, rv, fit$aliased), fit$rank)
  fit
}

robust_var <- function(fit, cluster = NULL) {
  nm <- names(fit$coefficients)
  if (!length(nm)) return(matrix(0, 0, 0))
  u <- row_terms(fit)$score
  if (!is.null(cluster)) u <- rowsum(u, cluster, reorder = FALSE)
  d <- u %*% fit$var
  v <- crossprod(d)
  dimnames(v) <- list(nm, nm)
  v
}

# Row labels of a matrix fit: the matrix's row names, else the names of
# 'time'.
row_labels <- function(x, time) {
  if (!is.null(rownames(x))) rownames(x) else names(time)
}

# The coefficient table; for a robust fit it shows the model-based standard
# error next to the robust one, and z and p use the robust one.
coef_table_robust <- function(object) {
  tab <- coef_table(object)
  if (is.null(object$robust_var)) return(tab)
  naive <- sqrt(diag(object$var))
  naive[object$aliased] <- NA
  cbind(tab[, c("coef", "exp(coef)"), drop = FALSE], `se(coef)` = naive,
        `robust se` = tab[, "se(coef)"],
        tab[, c("z", "Pr(>|z|)"), drop = FALSE])
}
