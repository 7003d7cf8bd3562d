# cox_screen() on a Slurm cluster through future.batchtools against
# plan(multisession) on the same machine. Run by hand on a node that can
# submit jobs, from a folder on a file system the nodes share (batchtools
# keeps its registries in ./.future):
#   R_LIBS=.rlib Rscript bench/screen_slurm.R TEMPLATE [workers] [rounds]
# TEMPLATE is a batchtools Slurm template whose jobs set R_LIBS to a
# library that holds quolvin64. Alternates in this process, for
# 1,000 x 20,000 candidates added to 2 base covariates, the screen under
# plan(batchtools_slurm, workers) and under plan(multisession, workers),
# from an in-memory matrix and from a file-backed big.matrix, and reports
# the minimum of the rounds and the ratios (target: Slurm <= 1.5 x
# multisession), and checks that the statistics are the same bits.
suppressMessages({
  library(quolvin64); library(future); library(future.batchtools)
  library(bigmemory)
})
args <- commandArgs(trailingOnly = TRUE)
template <- normalizePath(args[1])
workers <- if (length(args) >= 2) as.integer(args[2]) else 8L
rounds <- if (length(args) >= 3) as.integer(args[3]) else 3L
n <- 1000; n_cand <- 20000
set.seed(1)
x <- matrix(rnorm(n * n_cand), n)
time <- round(rexp(n, 0.1), 2)
status <- rbinom(n, 1, 0.7)
base <- cbind(rnorm(n), rbinom(n, 1, 0.5))
dir.create("bm", showWarnings = FALSE)
fb <- as.big.matrix(x, backingfile = "x.bin", descriptorfile = "x.desc",
                    backingpath = "bm")
ref <- cox_screen(x, time, status, base = base, progress = FALSE)$statistic
plans <- list(
  slurm = function() plan(batchtools_slurm, template = template,
                          workers = workers),
  multisession = function() plan(multisession, workers = workers))
sources <- list(matrix = x, filebacked = fb)
timed <- function(f) {
  t <- proc.time()[["elapsed"]]; f(); proc.time()[["elapsed"]] - t
}
best <- matrix(Inf, 2, 2, dimnames = list(names(sources), names(plans)))
for (i in seq_len(rounds)) for (p in names(plans)) {
  plans[[p]]()
  for (s in names(sources)) {
    r <- NULL
    best[s, p] <- min(best[s, p], timed(function()
      r <<- cox_screen(sources[[s]], time, status, base = base,
                       progress = FALSE)))
    stopifnot(identical(r$statistic, ref))
  }
}
plan(sequential)
cat(sprintf("%d x %d, base of 2, %d workers, minimum of %d rounds (s):\n",
            n, n_cand, workers, rounds))
print(round(best, 2))
cat("Slurm / multisession:\n")
print(round(best[, "slurm"] / best[, "multisession"], 3))
cat("target: <= 1.5; the statistics are the same bits on every plan\n")
