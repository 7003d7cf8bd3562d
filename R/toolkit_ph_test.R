# ph_test(): the Grambsch-Therneau test of proportional hazards.
#
# For each covariate j it is the score test, at the fitted coefficients, of
# adding the time-varying term gamma_j x_j g(t) to the model; the global
# test adds the terms of all estimated covariates at once. With
# information contributions I_g of the tie groups (at times t_g), the score
# of gamma is U = sum over events of w g(t) (Schoenfeld residual) and the
# blocks of the information are
#   A = sum I_g,  B = sum g(t_g) I_g,  C = sum g(t_g)^2 I_g;
# the statistic is U' (C - B A^-1 B)^-1 U, chi-squared on the number of
# terms added.

ph_transforms <- c("km", "rank", "identity", "log")

ph_test <- function(fit, transform = c("km", "rank", "identity", "log")) {
  check_fit_object(fit, "fit")
  transform <- check_choice(transform, ph_transforms, "transform")
  keep <- !fit$aliased
  if (!any(keep))
    qv_stop("'fit' has no estimated coefficient to test", argument = "fit")
  rs <- risk_set_terms(fit, information = TRUE)
  p <- length(keep)
  gt <- transform_time(fit, rs$time, transform)
  sch <- schoenfeld_residuals(fit)
  ev_time <- attr(sch, "time")
  g_ev <- transform_time(fit, ev_time, transform)
  w_ev <- fit$weights[fit$weights > 0][!is.na(rs$row_group)]
  U <- colSums(w_ev * g_ev * sch)
  blk <- function(wt) matrix(colSums(wt * rs$info), p, p)
  A <- blk(1)
  B <- blk(gt)
  C <- blk(gt^2)
  k <- which(keep)
  score_stat <- function(j) {
    Aj <- A[k, k, drop = FALSE]
    Bj <- B[j, k, drop = FALSE]
    M <- C[j, j, drop = FALSE] - Bj %*% solve(Aj, t(Bj))
    tryCatch(drop(U[j] %*% solve(M, U[j])), error = function(e) NA_real_)
  }
  stat <- c(vapply(k, score_stat, 0), score_stat(k))
  df <- c(rep(1, length(k)), length(k))
  table <- cbind(chisq = stat, df = df,
                 p = pchisq(stat, df, lower.tail = FALSE))
  rownames(table) <- c(names(fit$coefficients)[k], "GLOBAL")
  scaled <- schoenfeld_residuals(fit, scaled = TRUE)
  structure(list(table = table, x = g_ev, time = ev_time,
                 y = scaled[, k, drop = FALSE], transform = transform,
                 call = match.call()),
            class = "ph_test")
}

# The transformed time scale g(t) of the test: the Kaplan-Meier estimate of
# the event distribution 1 - S(t) over all rows, the rank of t among the
# event times, t itself or log t.
transform_time <- function(fit, t, transform) {
  pos <- fit$weights > 0
  time <- fit$y[pos, "time"]
  status <- fit$y[pos, "status"]
  w <- fit$weights[pos]
  switch(transform,
    identity = t,
    log = {
      if (any(t <= 0))
        qv_stop("transform = \"log\" needs positive event times",
                argument = "transform")
      log(t)
    },
    rank = {
      et <- time[status == 1]
      r <- rank(et)
      r[match(t, et)]
    },
    km = {
      u <- sort(unique(time[status == 1]))
      o <- order(time)
      ts <- time[o]
      first <- findInterval(u, ts, left.open = TRUE) + 1L
      at_risk <- rev(cumsum(rev(w[o])))[first]
      entry <- fit_entry(fit)
      if (!is.null(entry)) {
        # Rows of (start, stop] data entering at or after u are not at
        # risk at u.
        entry <- entry[pos]
        oe <- order(entry)
        later <- findInterval(u, entry[oe], left.open = TRUE) + 1L
        at_risk <- at_risk - c(rev(cumsum(rev(w[oe]))), 0)[later]
      }
      dead <- rowsum(w[status == 1], time[status == 1], reorder = TRUE)[, 1L]
      s <- cumprod(1 - dead / at_risk)
      unname(1 - s[match(t, u)])
    })
}

print.ph_test <- function(x, digits = max(3L, getOption("digits") - 3L),
                          ...) {
  cat("Proportional-hazards test (transform: ", x$transform, ")\n\n",
      sep = "")
  printCoefmat(x$table, digits = digits, P.values = TRUE, has.Pvalue = TRUE,
               cs.ind = integer(0), tst.ind = 1L, zap.ind = 2L,
               signif.stars = FALSE)
  invisible(x)
}

format.ph_test <- function(x, digits = getOption("digits"), ...) {
  format(x$table, digits = digits)
}

`[.ph_test` <- function(x, i) {
  cols <- seq_len(ncol(x$y))[i]
  x$y <- x$y[, cols, drop = FALSE]
  x$table <- x$table[c(cols, nrow(x$table)), , drop = FALSE]
  x
}

# Scaled Schoenfeld residuals of one covariate against transformed time,
# with a cubic polynomial smooth and its pointwise 95% band.
plot.ph_test <- function(x, covariate = 1, resid = TRUE, band = TRUE,
                         xlab = NULL, ylab = NULL, ...) {
  if (is.character(covariate)) covariate <- match(covariate, colnames(x$y))
  if (length(covariate) != 1L || is.na(covariate) || covariate < 1 ||
      covariate > ncol(x$y))
    qv_stop("'covariate' must name or number one of ",
            paste(colnames(x$y), collapse = ", "), argument = "covariate")
  y <- x$y[, covariate]
  g <- x$x
  deg <- min(3L, length(unique(g)) - 1L)
  grid <- seq(min(g), max(g), length.out = 100L)
  if (deg >= 1L) {
    sm <- lm(y ~ poly(g, deg))
    pr <- predict(sm, data.frame(g = grid), se.fit = TRUE)
    lo <- pr$fit - qnorm(0.975) * pr$se.fit
    hi <- pr$fit + qnorm(0.975) * pr$se.fit
  } else {
    pr <- list(fit = rep(mean(y), length(grid)))
    lo <- hi <- pr$fit
  }
  if (is.null(xlab)) xlab <- paste0("Time (", x$transform, " scale)")
  if (is.null(ylab)) ylab <- paste0("Beta(t) for ", colnames(x$y)[covariate])
  yr <- if (resid) range(y, lo, hi) else range(lo, hi)
  plot(range(g), yr, type = "n", xlab = xlab, ylab = ylab, ...)
  if (resid) points(g, y, col = "grey40")
  lines(grid, pr$fit, lwd = 2)
  if (band) {
    lines(grid, lo, lty = 2)
    lines(grid, hi, lty = 2)
  }
  invisible(x)
}
