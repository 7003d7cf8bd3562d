# BGEN screens against the same screen of the same dosages in memory, in
# one process, alternating, minimum of the rounds. Run by hand:
#   R_LIBS=.rlib Rscript bench/simulate_plink.R --n=2000 --m=100000 \
#     --out=/tmp/qvb/big --missing=0
#   plink2 --bfile /tmp/qvb/big --export bgen-1.2 bits=8 --out /tmp/qvb/big12
#   plink2 --bfile /tmp/qvb/big --export bgen-1.3 bits=8 --out /tmp/qvb/big13
#   R_LIBS=.rlib taskset -c 3 Rscript bench/bgen.R /tmp/qvb/big12 \
#     /tmp/qvb/big13 /tmp/qvb/big.pheno [rounds] [estimates]
# (bgen-1.2 is zlib-compressed, bgen-1.3 zstd-compressed.) Reports each
# BGEN screen's time divided by the in-memory one; target: at most 1.2.
#
#   R_LIBS=.rlib Rscript bench/bgen.R large STEM PHENO
# screens the BGEN file STEM.bgen (with STEM.sample) alone, serially, and
# reports candidates per second and the peak resident memory.
suppressMessages(library(quolvin64))
args <- commandArgs(trailingOnly = TRUE)
timed <- function(f) {
  t <- proc.time()[["elapsed"]]; f(); proc.time()[["elapsed"]] - t
}
peak_mb <- function() {
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^VmHWM:[[:space:]]*([0-9]+).*$", "\\1", line)) / 1024
}
open_bgen <- function(stem) bgen_file(paste0(stem, ".bgen"),
                                      sample = paste0(stem, ".sample"))

if (args[1] == "large") {
  g <- open_bgen(args[2])
  pheno <- read.delim(args[3])
  t <- timed(function() cox_screen(g, pheno$time, pheno$status,
                                   ids = pheno$iid, estimates = FALSE,
                                   progress = FALSE))
  cat(sprintf("BGEN %d subjects x %d variants, alone, serial: %.1f s, %.1f candidates/s; peak resident %.0f MB\n",
              g$n_samples, g$n_variants, t, g$n_variants / t, peak_mb()))
  quit(save = "no")
}

zlib <- open_bgen(args[1])
zstd <- open_bgen(args[2])
pheno <- read.delim(args[3])
rounds <- if (length(args) >= 4L) as.integer(args[4]) else 3L
estimates <- if (length(args) >= 5L) as.logical(args[5]) else TRUE
mem <- as.matrix(zlib)
stopifnot(identical(mem, as.matrix(zstd)))
screen <- function(g) function()
  cox_screen(g, pheno$time, pheno$status, ids = pheno$iid,
             estimates = estimates, progress = FALSE)
runs <- list(memory = screen(mem), zlib = screen(zlib), zstd = screen(zstd))
best <- setNames(rep(Inf, 3), names(runs))
for (i in seq_len(rounds)) for (nm in names(runs))
  best[nm] <- min(best[nm], timed(runs[[nm]]))
cat(sprintf("BGEN 8-bit, %d x %d, estimates = %s: in memory %.2f s; zlib %.2f s (ratio %.3f); zstd %.2f s (ratio %.3f); target <= 1.2\n",
            nrow(mem), ncol(mem), estimates, best[["memory"]], best[["zlib"]],
            best[["zlib"]] / best[["memory"]], best[["zstd"]],
            best[["zstd"]] / best[["memory"]]))
