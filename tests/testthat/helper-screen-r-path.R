# The screen's chunk fits as the package made them in R before its native
# host code: the reference that the compiled loops must match bit for bit.
# The fits go through the same module entries (screen_fit, screen_fitter,
# screen_chunk from the package); only the loops around them are R here.

r_path_fit_block <- function(ctx, x, base) {
  k <- ncol(x)
  n <- ctx$n
  n_base <- if (is.null(base)) 0L else ncol(base)
  q <- n_base + 1L
  if (!is.null(base)) {
    b <- quolvin64:::screen_fit(ctx, if (n_base) base else double(1L), n_base)
    base_ll <- b$loglik[2L]
    block <- if (n_base) b$covariates else double(0L)
    head <- seq_len(n * n_base)
  }
  fit <- quolvin64:::screen_fitter(ctx, q)
  limit <- 20L
  gain <- coef <- v <- double(k)
  iter <- integer(k)
  conv <- logical(k)
  for (j in seq_len(k)) {
    xj <- if (is.null(base)) x[, j] else c(block, x[, j])
    r <- quolvin64:::name_coxfitx(fit(xj, limit))
    gain[j] <- r$loglik[2L] - (if (is.null(base)) r$loglik[1L] else base_ll)
    coef[j] <- r$beta[q]
    v[j] <- r$var[q * q]
    iter[j] <- r$max_iter
    conv[j] <- quolvin64:::fit_converged(r$flag, iter[j], limit,
                                         fit(xj, limit + 1L)[[1L]])
    if (!is.null(base)) block <- r$covariates[head]
  }
  iter[!conv] <- limit
  list(statistic = 2 * gain, coef = coef, se = sqrt(v), iterations = iter,
       converged = conv, aliased = !is.na(v) & v == 0)
}

r_path_aliased <- function(ctx, xj, base) {
  if (is.null(base))
    return(isTRUE(quolvin64:::screen_fit(ctx, xj, 1L)$var[1L] == 0))
  n_base <- ncol(base)
  block <- if (n_base) quolvin64:::screen_fit(ctx, base, n_base)$covariates
  q <- n_base + 1L
  isTRUE(quolvin64:::screen_fit(ctx, c(block, xj), q)$var[q * q] == 0)
}

r_path_fit_complete <- function(x, setup) {
  ctx <- setup$ctx
  base <- if (setup$added) setup$base else NULL
  if (setup$estimates) return(r_path_fit_block(ctx, x, base))
  stat <- quolvin64:::screen_chunk(x, ctx$time, ctx$status, setup$base,
                                   setup$added)
  aliased <- logical(ncol(x))
  for (j in which(is.nan(stat) | abs(stat) <= 1e-8))
    aliased[j] <- r_path_aliased(ctx, x[, j], base)
  list(statistic = stat, aliased = aliased)
}

r_path_fit_observed <- function(xj, setup) {
  reasons <- quolvin64:::screen_reasons
  idx <- which(!is.na(xj))
  status <- setup$ctx$status[idx]
  v <- xj[idx]
  one <- list(n = length(idx), events = sum(status))
  reason <- if (!any(status == 1L)) reasons[["no_events"]]
            else if (length(v) < 2L || all(v == v[1L])) reasons[["constant"]]
  if (!is.null(reason)) return(c(one, reason = reason))
  sub <- setup
  sub$ctx <- quolvin64:::screen_fit_context(setup$ctx$time[idx], status)
  if (setup$added) sub$base <- setup$base[idx, , drop = FALSE]
  dim(v) <- c(length(v), 1L)
  c(one, r_path_fit_complete(v, sub))
}

# One chunk's result columns, as screen_run_chunk() made them in R.
r_path_run_chunk <- function(x, setup) {
  k <- ncol(x)
  res <- quolvin64:::screen_results_init(k, setup)
  fill <- quolvin64:::screen_fill
  odd <- which(!is.finite(colSums(x)))
  has_inf <- vapply(odd, function(j) any(is.infinite(x[, j])), TRUE)
  has_na <- vapply(odd, function(j) anyNA(x[, j]), TRUE)
  res$reason[odd[has_inf]] <- quolvin64:::screen_reasons[["infinite"]]
  na_cols <- odd[has_na & !has_inf]
  if (setup$missing == "na")
    res$reason[na_cols] <- quolvin64:::screen_reasons[["missing"]]
  complete <- if (length(odd)) seq_len(k)[-odd[has_inf | has_na]]
              else seq_len(k)
  if (length(complete)) {
    xc <- x[, complete, drop = FALSE]
    res <- fill(res, complete, r_path_fit_complete(xc, setup), x)
    if (!is.null(res$freq)) res$freq[complete] <- colSums(xc) / (2 * nrow(x))
  }
  if (setup$missing == "omit") {
    for (j in na_cols) {
      xj <- x[, j]
      res <- fill(res, j, r_path_fit_observed(xj, setup), x)
      if (!is.null(res$freq))
        res$freq[j] <- sum(xj, na.rm = TRUE) / (2 * sum(!is.na(xj)))
    }
  }
  res
}
