# Cost of the effect estimates: cox_screen(estimates = TRUE) against the
# statistic-only screen (estimates = FALSE, one compiled screen per chunk)
# on the same data. Run by hand:
#   R_LIBS=.rlib taskset -c 3 Rscript bench/screen_estimates.R [n_cand] [rounds]
#     wall-clock time, the two screens alternating in one process, minimum
#     of the rounds (default 25);
#   R_LIBS=.rlib Rscript bench/screen_estimates.R instructions [n_cand]
#     instructions counted by valgrind's callgrind: each screen runs twice
#     in a process of its own, and a process that makes the same data and
#     warms up the same way without screening is subtracted. The count does
#     not move with the load of a shared machine, which shifts the wall-clock
#     ratio by up to a quarter between runs.
# Target: at most 1.3 times the statistic-only screen, at 1,000 subjects,
# alone and added to 3 covariates.
suppressMessages(library(quolvin64))
args <- commandArgs(trailingOnly = TRUE)
what <- if (length(args) && args[1] %in% c("instructions", "one")) args[1] else
  "time"
if (what != "time") args <- args[-1L]

make_data <- function(n_cand) {
  set.seed(1)
  n <- 1000L
  x <- matrix(rbinom(n * n_cand, 2, 0.3), n) * 1.0
  base <- cbind(rnorm(n), rbinom(n, 1, 0.5), runif(n))
  list(x = x, base = base,
       time = round(rexp(n, 0.1 * exp(0.2 * base[, 1])), 2),
       status = rbinom(n, 1, 0.7))
}
screen <- function(d, mode, estimates, cols = seq_len(ncol(d$x)))
  cox_screen(d$x[, cols, drop = FALSE], d$time, d$status,
             base = if (mode == "added") d$base, estimates = estimates,
             progress = FALSE)

if (what == "one") {
  # One counted process: mode, then none, statistic or estimates.
  mode <- args[1]; run <- args[2]; n_cand <- as.integer(args[3])
  d <- make_data(n_cand)
  for (est in c(FALSE, TRUE)) invisible(screen(d, mode, est, 1:10))
  x <- d$x
  if (run != "none") for (i in 1:2)
    invisible(cox_screen(x, d$time, d$status,
                         base = if (mode == "added") d$base,
                         estimates = run == "estimates", progress = FALSE))
  quit(save = "no")
}

n_cand <- if (length(args) >= 1L) as.integer(args[1]) else 2000L

if (what == "instructions") {
  me <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  source(file.path(dirname(me), "callgrind.R"))
  counted <- function(mode, run)
    callgrind_count(me, c("one", mode, run, n_cand))
  # The six counted processes run side by side: the counts do not depend
  # on what else runs.
  runs <- expand.grid(run = c("none", "statistic", "estimates"),
                      mode = c("alone", "added"), stringsAsFactors = FALSE)
  counts <- unlist(parallel::mclapply(seq_len(nrow(runs)), function(i)
    counted(runs$mode[i], runs$run[i]), mc.cores = nrow(runs)))
  for (mode in c("alone", "added")) {
    ir <- setNames(counts[runs$mode == mode], runs$run[runs$mode == mode])
    stat <- ir[["statistic"]] - ir[["none"]]
    est <- ir[["estimates"]] - ir[["none"]]
    cat(sprintf("%-5s n=1000 candidates=%d: instructions per candidate: statistic-only %.0f, estimates %.0f, ratio %.3f (target <= 1.3)\n",
                mode, n_cand, stat / (2 * n_cand), est / (2 * n_cand),
                est / stat))
  }
  quit(save = "no")
}

rounds <- if (length(args) >= 2L) as.integer(args[2]) else 25L
d <- make_data(n_cand)
timed <- function(f) {
  t <- proc.time()[["elapsed"]]; f(); proc.time()[["elapsed"]] - t
}
for (mode in c("alone", "added")) {
  run <- list(statistic_only = function() screen(d, mode, FALSE),
              estimates = function() screen(d, mode, TRUE))
  best <- c(statistic_only = Inf, estimates = Inf)
  for (i in seq_len(rounds)) for (nm in names(run))
    best[nm] <- min(best[nm], timed(run[[nm]]))
  cat(sprintf("%-5s n=1000 candidates=%d: statistic-only %.3f s, estimates %.3f s, ratio %.3f (target <= 1.3)\n",
              mode, n_cand, best[1], best[2], best[2] / best[1]))
}
