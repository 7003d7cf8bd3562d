# plot(fit): a forest plot of the hazard ratios with their confidence
# intervals on a log scale.

plot.cox_fit <- function(x, conf.level = 0.95, xlab = "Hazard ratio",
                         main = NULL, col = "black", ...) {
  conf.level <- check_level(conf.level, "conf.level")
  est <- !x$aliased
  if (!any(est))
    qv_stop("'x' has no estimated coefficient to plot", argument = "x")
  b <- x$coefficients[est]
  ci <- exp(confint(x, level = conf.level)[est, , drop = FALSE])
  hr <- exp(b)
  k <- length(hr)
  labels <- names(hr)
  op <- par(mar = c(5, max(4, 0.6 + max(strwidth(labels, "inches")) /
                             par("csi")) + 1, 4, 2) + 0.1)
  on.exit(par(op))
  rng <- range(ci, hr, 1, finite = TRUE)
  plot(rng, c(0.5, k + 0.5), type = "n", log = "x", yaxt = "n",
       xlab = xlab, ylab = "", main = main, ...)
  abline(v = 1, lty = 2, col = "grey50")
  y <- rev(seq_len(k))
  segments(ci[, 1L], y, ci[, 2L], y, col = col, lwd = 2)
  points(hr, y, pch = 15, col = col, cex = 1.2)
  axis(2, at = y, labels = labels, las = 1, tick = FALSE)
  mtext(paste0(format(100 * conf.level), "% confidence intervals"),
        side = 3, line = 0.3, cex = 0.8)
  invisible(x)
}
