# Cost of the effect estimates: cox_screen(estimates = TRUE) against the
# statistic-only screen (estimates = FALSE, one compiled screen per chunk)
# on the same data in the same process, alternating the two, minimum of
# several rounds. Run by hand, pinned to one core:
#   R_LIBS=.rlib taskset -c 3 Rscript bench/screen_estimates.R [n_cand] [rounds]
# Target: at most 1.3 times the statistic-only screen, at 1,000 subjects,
# alone and added to 3 covariates.
suppressMessages(library(quolvin64))
args <- commandArgs(trailingOnly = TRUE)
n_cand <- if (length(args) >= 1L) as.integer(args[1]) else 2000L
rounds <- if (length(args) >= 2L) as.integer(args[2]) else 7L
set.seed(1)
n <- 1000L
x <- matrix(rbinom(n * n_cand, 2, 0.3), n) * 1.0
base <- cbind(rnorm(n), rbinom(n, 1, 0.5), runif(n))
time <- round(rexp(n, 0.1 * exp(0.2 * base[, 1])), 2)
status <- rbinom(n, 1, 0.7)

timed <- function(f) { t <- proc.time()[["elapsed"]]; f(); proc.time()[["elapsed"]] - t }
for (mode in c("alone", "added")) {
  b <- if (mode == "added") base
  run <- list(
    statistic_only = function() cox_screen(x, time, status, base = b,
                                           estimates = FALSE, progress = FALSE),
    estimates = function() cox_screen(x, time, status, base = b,
                                      estimates = TRUE, progress = FALSE))
  best <- c(statistic_only = Inf, estimates = Inf)
  for (i in seq_len(rounds)) for (nm in names(run))
    best[nm] <- min(best[nm], timed(run[[nm]]))
  cat(sprintf("%-5s n=%d candidates=%d: statistic-only %.3f s, estimates %.3f s, ratio %.3f (target <= 1.3)\n",
              mode, n, n_cand, best[1], best[2], best[2] / best[1]))
}
