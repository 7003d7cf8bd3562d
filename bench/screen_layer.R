# Cost of the R layer of cox_screen() on 20,000 candidates x 1,000 subjects.
# Run by hand:
#   R_LIBS=.rlib taskset -c 3 Rscript bench/screen_layer.R serial [rounds]
#     the serial statistic-only screen against one raw .C("coxfitc_") call
#     on the same (sorted) data, alternating, minimum of the rounds;
#     target: at most 1.05.
#   R_LIBS=.rlib taskset -c 2-9 Rscript bench/screen_layer.R fork [rounds]
#     8 forked workers against the serial screen; target: at least 6.5x.
#   R_LIBS=.rlib Rscript bench/screen_layer.R memory matrix|filebacked [n_cand]
#     peak resident memory of one screen in a fresh process, against the
#     bound: matrix size + 2 chunks per worker + 100 MB in memory, or
#     2 chunks per worker + results + 200 MB from a file-backed big.matrix.
suppressMessages(library(quolvin64))
args <- commandArgs(trailingOnly = TRUE)
what <- if (length(args)) args[1] else "serial"

make_data <- function(n = 1000L, n_cand = 20000L) {
  set.seed(1)
  list(x = matrix(rnorm(n * n_cand), n),
       time = round(rexp(n, 0.1), 2), status = rbinom(n, 1, 0.7))
}
timed <- function(f) {
  t <- proc.time()[["elapsed"]]; f(); proc.time()[["elapsed"]] - t
}
best_of <- function(runs, rounds) {
  best <- setNames(rep(Inf, length(runs)), names(runs))
  for (i in seq_len(rounds)) for (nm in names(runs))
    best[nm] <- min(best[nm], timed(runs[[nm]]))
  best
}
peak_mb <- function() {
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^VmHWM:[[:space:]]*([0-9]+).*$", "\\1", line)) / 1024
}

if (what == "serial") {
  rounds <- if (length(args) >= 2L) as.integer(args[2]) else 5L
  d <- make_data()
  o <- order(d$time, method = "radix")
  ts <- d$time[o]; ss <- as.integer(d$status[o]); xs <- d$x[o, ]
  n <- length(ts); k <- ncol(xs)
  raw <- function() .C("coxfitc_", n, k, 0L, ts, ss, xs, double(1), 1L,
                       double(5 + 2 * n), double(k), PACKAGE = "quolvin64")
  runs <- list(
    raw = raw,
    screen = function() cox_screen(d$x, d$time, d$status, estimates = FALSE,
                                   progress = FALSE),
    screen_sorted = function() cox_screen(xs, ts, ss, estimates = FALSE,
                                          progress = FALSE))
  b <- best_of(runs, rounds)
  cat(sprintf("raw .C %.3f s; screen %.3f s (ratio %.3f), sorted input %.3f s (ratio %.3f); target <= 1.05\n",
              b[["raw"]], b[["screen"]], b[["screen"]] / b[["raw"]],
              b[["screen_sorted"]], b[["screen_sorted"]] / b[["raw"]]))
} else if (what == "fork") {
  rounds <- if (length(args) >= 2L) as.integer(args[2]) else 3L
  d <- make_data()
  runs <- list(
    serial = function() cox_screen(d$x, d$time, d$status, estimates = FALSE,
                                   progress = FALSE),
    fork8 = function() cox_screen(d$x, d$time, d$status, estimates = FALSE,
                                  cores = 8, progress = FALSE))
  b <- best_of(runs, rounds)
  cat(sprintf("serial %.3f s; 8 forked workers %.3f s; speed-up %.2f (target >= 6.5)\n",
              b[["serial"]], b[["fork8"]], b[["serial"]] / b[["fork8"]]))
} else if (what == "memory") {
  kind <- if (length(args) >= 2L) args[2] else "matrix"
  n_cand <- if (length(args) >= 3L) as.integer(args[3]) else 20000L
  cores <- if (length(args) >= 4L) as.integer(args[4]) else 1L
  d <- make_data(n_cand = n_cand)
  chunk_mb <- 8 * 2^22 / 2^20 * (1000 * ceiling(n_cand / 64) / 2^22)
  if (kind == "filebacked") {
    dir <- tempfile(); dir.create(dir)
    fb <- bigmemory::as.big.matrix(d$x, backingfile = "x.bin",
                                   descriptorfile = "x.desc", backingpath = dir)
    x <- bigmemory::attach.big.matrix(file.path(dir, "x.desc"))
    rm(d$x, fb); d$x <- NULL; invisible(gc())
    base_mb <- peak_mb()
    r <- cox_screen(x, d$time, d$status, cores = cores, progress = FALSE)
    results_mb <- as.numeric(object.size(r)) / 2^20
    bound <- 2 * chunk_mb * cores + results_mb + 200
  } else {
    base_mb <- peak_mb()
    r <- cox_screen(d$x, d$time, d$status, cores = cores, progress = FALSE)
    bound <- as.numeric(object.size(d$x)) / 2^20 + 2 * chunk_mb * cores + 100
  }
  cat(sprintf("%s, %d candidates: peak %.0f MB (%.0f MB before the screen); bound %.0f MB\n",
              kind, n_cand, peak_mb(), base_mb, bound))
}
