# PLINK screens with missing calls against the same screens of complete
# data, in one process, alternating, minimum of the rounds (the missing-value
# loop runs in the host library). Run by hand:
#   R_LIBS=.rlib Rscript bench/simulate_plink.R --n=2000 --m=20000 \
#     --out=/tmp/qvb/s1 --missing=0.01
#   R_LIBS=.rlib Rscript bench/simulate_plink.R --n=2000 --m=20000 \
#     --out=/tmp/qvb/s0 --missing=0
#   R_LIBS=.rlib taskset -c 3 Rscript bench/host_missing.R /tmp/qvb/s1 \
#     /tmp/qvb/s0 [rounds] [estimates]
# Reports, alone and added to 3 covariates, the time of the screen with 1%
# missing calls (missing = "omit") divided by the time of the complete one;
# targets: at most 1.3 alone and 1.6 added to 3 covariates.
suppressMessages(library(quolvin64))
args <- commandArgs(trailingOnly = TRUE)
missing_stem <- args[1]
complete_stem <- args[2]
rounds <- if (length(args) >= 3L) as.integer(args[3]) else 3L
estimates <- if (length(args) >= 4L) as.logical(args[4]) else TRUE

pheno <- read.delim(paste0(complete_stem, ".pheno"))
files <- list(missing = plink_bed(missing_stem), complete = plink_bed(complete_stem))
base <- pheno[, c("age", "sex", "bmi")]
run <- function(g, added) function()
  cox_screen(g, pheno$time, pheno$status, base = if (added) base,
             ids = pheno$iid, estimates = estimates, progress = FALSE)
timed <- function(f) {
  t <- proc.time()[["elapsed"]]; f(); proc.time()[["elapsed"]] - t
}
for (added in c(FALSE, TRUE)) {
  runs <- list(missing = run(files$missing, added),
               complete = run(files$complete, added))
  best <- c(missing = Inf, complete = Inf)
  for (i in seq_len(rounds)) for (nm in names(runs))
    best[nm] <- min(best[nm], timed(runs[[nm]]))
  m <- files$complete$n_variants
  cat(sprintf("%s, estimates = %s, %d x %d: 1%% missing %.2f s (%.0f/s), complete %.2f s (%.0f/s); ratio %.3f (target <= %.1f)\n",
              if (added) "added to 3 covariates" else "alone", estimates,
              nrow(pheno), m, best[["missing"]], m / best[["missing"]],
              best[["complete"]], m / best[["complete"]],
              best[["missing"]] / best[["complete"]], if (added) 1.6 else 1.3))
}
