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
#   R_LIBS=.rlib Rscript bench/bgen.R instructions STEM12 STEM13 PHENO \
#     [estimates] [chunk_size]
# the same three screens counted in instructions by valgrind's callgrind,
# each in a process of its own less a process that opens the same files
# and makes the same matrix without screening: a ratio that the load of
# the machine does not move. On 2,000 x 100,000 a counted process takes
# long; a file of the first 5,000 variants (plink2 --extract) screened in
# the chunks of the 100,000-variant screen (chunk_size, default 782)
# gives the same per-variant costs in minutes. Memory traffic is not
# counted, so the wall-clock ratio stays the measure of record.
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

# The three screens of one setup: the files opened, the phenotypes read
# and the in-memory matrix made.
setup <- function(stem12, stem13, pheno_file, estimates, chunk_size = NULL) {
  zlib <- open_bgen(stem12)
  zstd <- open_bgen(stem13)
  pheno <- read.delim(pheno_file)
  mem <- as.matrix(zlib)
  stopifnot(identical(mem, as.matrix(zstd)))
  screen <- function(g) function()
    cox_screen(g, pheno$time, pheno$status, ids = pheno$iid,
               estimates = estimates, chunk_size = chunk_size,
               progress = FALSE)
  list(mem = mem, runs = list(memory = screen(mem), zlib = screen(zlib),
                              zstd = screen(zstd)))
}

if (args[1] == "one") {
  # One process counted by callgrind: the setup, then one screen or none.
  s <- setup(args[3], args[4], args[5], as.logical(args[6]),
             as.integer(args[7]))
  if (args[2] != "none") invisible(s$runs[[args[2]]]())
  quit(save = "no")
}

if (args[1] == "instructions") {
  estimates <- if (length(args) >= 5L) as.logical(args[5]) else TRUE
  chunk_size <- if (length(args) >= 6L) as.integer(args[6]) else 782L
  me <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  source(file.path(dirname(me), "callgrind.R"))
  names <- c("none", "memory", "zlib", "zstd")
  # The counted processes run side by side: the counts do not depend on
  # what else runs.
  ir <- setNames(unlist(parallel::mclapply(names, function(run)
    callgrind_count(me, c("one", run, args[2:4], estimates, chunk_size)),
    mc.cores = length(names))), names)
  ir <- ir[-1L] - ir[["none"]]
  m <- open_bgen(args[2])$n_variants
  cat(sprintf("BGEN 8-bit, %d variants in chunks of %d, estimates = %s, instructions per variant: in memory %.0f; zlib %.0f (ratio %.3f); zstd %.0f (ratio %.3f); target <= 1.2\n",
              m, chunk_size, estimates, ir[["memory"]] / m, ir[["zlib"]] / m,
              ir[["zlib"]] / ir[["memory"]], ir[["zstd"]] / m,
              ir[["zstd"]] / ir[["memory"]]))
  quit(save = "no")
}

rounds <- if (length(args) >= 4L) as.integer(args[4]) else 3L
estimates <- if (length(args) >= 5L) as.logical(args[5]) else TRUE
s <- setup(args[1], args[2], args[3], estimates)
runs <- s$runs
best <- setNames(rep(Inf, 3), names(runs))
for (i in seq_len(rounds)) for (nm in names(runs))
  best[nm] <- min(best[nm], timed(runs[[nm]]))
cat(sprintf("BGEN 8-bit, %d x %d, estimates = %s: in memory %.2f s; zlib %.2f s (ratio %.3f); zstd %.2f s (ratio %.3f); target <= 1.2\n",
            nrow(s$mem), ncol(s$mem), estimates, best[["memory"]], best[["zlib"]],
            best[["zlib"]] / best[["memory"]], best[["zstd"]],
            best[["zstd"]] / best[["memory"]]))
