# Scaling of concordance(): the pair sums should grow as n log^2 n, not as
# the n^2 pairs. Times n = 10^4 and n = 10^5 alternately in one process and
# reports the ratio of the minimum times against the ratios of n log^2 n
# and n^2, and the time of 10^5 rows against the time of fitting them.
#
# Run pinned to one core with the package installed, e.g.
#   R_LIBS=<library> taskset -c 2 Rscript bench/concordance_scaling.R

library(quolvin64)

make_fit <- function(n) {
  set.seed(n)
  x <- matrix(rnorm(3 * n), n)
  time <- round(rexp(n, exp(x[, 1] / 2)) * 100)
  status <- rbinom(n, 1, 0.6)
  cox_fit(x, time, status)
}
fits <- list(small = make_fit(1e4), large = make_fit(1e5))
best <- c(small = Inf, large = Inf, fit_large = Inf)
for (round in 1:7) {
  for (k in names(fits))
    best[[k]] <- min(best[[k]],
                     system.time(concordance(fits[[k]]))[["elapsed"]])
  best[["fit_large"]] <- min(best[["fit_large"]], system.time(
    cox_fit(fits$large$x, fits$large$y[, 1], fits$large$y[, 2]))[["elapsed"]])
}
nlog <- function(n) n * log2(n)^2
cat(sprintf("time(1e5) / time(1e4)          = %.1f\n",
            best[["large"]] / best[["small"]]))
cat(sprintf("  n log^2 n would give %.1f, n^2 would give %.0f\n",
            nlog(1e5) / nlog(1e4), 100))
cat(sprintf("concordance / cox_fit at 1e5  = %.2f\n",
            best[["large"]] / best[["fit_large"]]))
cat(sprintf("concordance of 1e5 rows: %.2f s (target: a few seconds)\n",
            best[["large"]]))
