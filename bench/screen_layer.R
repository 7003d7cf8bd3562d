# Cost of the R layer of cox_screen() on 20,000 candidates x 1,000 subjects.
# Run by hand:
#   R_LIBS=.rlib taskset -c 3 Rscript bench/screen_layer.R serial [rounds]
#     the serial statistic-only screen against one raw .C("coxfitc_") call
#     on the same (sorted) data, alternating, minimum of the rounds;
#     target: at most 1.05.
#   R_LIBS=.rlib taskset -c 2-9 Rscript bench/screen_layer.R fork [rounds]
#     8 forked workers (cores = 8) against the serial screen, alternating,
#     with estimates = FALSE and TRUE; target: at least 6.5x.
#   R_LIBS=.rlib Rscript bench/screen_layer.R ceiling [rounds] [first_core]
#     the machine's ceiling for the same work: 8 independent R processes,
#     pinned to cores first_core.. first_core + 7 (default 2), each screen
#     its share of the chunks (every 8th, as a static split) at the same
#     moment, against one process screening all of them on first_core; no
#     parallel machinery at all. Also reports what a perfectly balanced
#     split would reach: the serial time over the mean share time.
#   R_LIBS=.rlib Rscript bench/screen_layer.R memory KIND [n_cand] [cores]
#     peak resident memory of one screen, against the bound: matrix size +
#     2 chunks per worker + 100 MB for KIND matrix or integer (in memory),
#     2 chunks per
#     worker + results + 200 MB for KIND reader (a function reading a
#     binary file) and filebacked (a file-backed big.matrix, read through
#     a mapping of its own per block). The peak is this process's own; for
#     forked workers, bench/screen_memory.R runs the same case and sums the
#     memory of the whole process tree.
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
  rounds <- if (length(args) >= 2L) as.integer(args[2]) else 5L
  d <- make_data()
  screen <- function(est, cores) function()
    cox_screen(d$x, d$time, d$status, estimates = est, cores = cores,
               progress = FALSE)
  for (est in c(FALSE, TRUE)) {
    b <- best_of(list(serial = screen(est, 1L), fork8 = screen(est, 8L)),
                 rounds)
    cat(sprintf("estimates = %s: serial %.3f s; 8 forked workers %.3f s; speed-up %.2f (target >= 6.5)\n",
                est, b[["serial"]], b[["fork8"]], b[["serial"]] / b[["fork8"]]))
  }
} else if (what %in% c("ceiling", "share")) {
  # The chunks of the screen, run by screen_run_chunk() on the sorted data:
  # the work of the workers without any of the machinery around it.
  d <- make_data()
  o <- order(d$time, method = "radix")
  xs <- d$x[o, ]
  d$x <- NULL
  n <- nrow(xs)
  ns <- asNamespace("quolvin64")
  plan <- ns$screen_plan(n, ncol(xs))
  setup <- function(est) list(
    ctx = ns$screen_fit_context(d$time[o], as.integer(d$status[o])),
    base = NULL, added = FALSE, estimates = est, missing = "omit",
    dosage = FALSE, rows = NULL)
  run_share <- function(ks, est) {
    s <- setup(est)
    for (k in ks) ns$screen_run_chunk(xs[, plan[[k]]], s)
  }
  share <- function(i, n_proc) which((seq_along(plan) - 1L) %% n_proc == i - 1L)
  if (what == "share") {
    # One of the independent processes: waits at the start line, screens
    # its share, writes when it started and finished.
    dir <- args[2]; i <- as.integer(args[3]); n_proc <- as.integer(args[4])
    est <- as.logical(args[5])
    run_share(share(i, n_proc)[1L], est)  # warm up
    file.create(file.path(dir, paste0("ready", i)))
    while (!file.exists(file.path(dir, "go"))) Sys.sleep(0.001)
    t0 <- as.numeric(Sys.time())
    run_share(share(i, n_proc), est)
    writeLines(format(c(t0, as.numeric(Sys.time())), digits = 17),
               file.path(dir, paste0("t", i)))
    quit(save = "no")
  }
  rounds <- if (length(args) >= 2L) as.integer(args[2]) else 3L
  first <- if (length(args) >= 3L) as.integer(args[3]) else 2L
  n_proc <- 8L
  rscript <- file.path(R.home("bin"), "Rscript")
  me <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  concurrent <- function(est) {
    dir <- tempfile(); dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE))
    for (i in seq_len(n_proc))
      system2("taskset", c("-c", first + i - 1L, rscript, me, "share", dir,
                           i, n_proc, est), wait = FALSE)
    while (length(list.files(dir, "^ready")) < n_proc) Sys.sleep(0.01)
    go <- as.numeric(Sys.time())
    file.create(file.path(dir, "go"))
    done <- file.path(dir, paste0("t", seq_len(n_proc)))
    while (!all(file.exists(done))) Sys.sleep(0.01)
    Sys.sleep(0.05)
    t <- vapply(done, function(f) as.numeric(readLines(f)), double(2))
    c(all = max(t[2, ]) - go, mean = mean(t[2, ] - t[1, ]))
  }
  for (est in c(FALSE, TRUE)) {
    serial <- all <- mean <- Inf
    for (r in seq_len(rounds)) {
      serial <- min(serial, system.time(run_share(seq_along(plan), est))[[3]])
      t <- concurrent(est)
      all <- min(all, t[["all"]])
      mean <- min(mean, t[["mean"]])
    }
    cat(sprintf("estimates = %s: one process %.3f s; %d processes at once %.3f s: ceiling %.2f (balanced shares: %.2f)\n",
                est, serial, n_proc, all, serial / all, serial / mean))
  }
} else if (what == "memory") {
  kind <- if (length(args) >= 2L) args[2] else "matrix"
  n_cand <- if (length(args) >= 3L) as.integer(args[3]) else 20000L
  cores <- if (length(args) >= 4L) as.integer(args[4]) else 1L
  n <- 1000L
  plan <- quolvin64:::screen_plan(n, n_cand)
  chunk_mb <- 8 * n * length(plan[[1]]) / 2^20
  set.seed(1)
  time <- round(rexp(n, 0.1), 2)
  status <- rbinom(n, 1, 0.7)
  # The peak is counted from here: the data are made first, then the
  # kernel's record of the peak is reset.
  if (kind == "filebacked") {
    dir <- tempfile(); dir.create(dir)
    x <- bigmemory::filebacked.big.matrix(n, n_cand, type = "double",
                                          backingfile = "x.bin",
                                          descriptorfile = "x.desc",
                                          backingpath = dir)
    for (s in seq(1, n_cand, by = 1000)) {
      j <- s:min(s + 999, n_cand)
      x[, j] <- matrix(rnorm(n * length(j)), n)
    }
    bigmemory::flush(x)
    rm(x); invisible(gc())
    x <- bigmemory::attach.big.matrix(file.path(dir, "x.desc"))
  } else if (kind == "reader") {
    # A plain binary file of doubles, column after column, read by a
    # function source one block of columns at a time.
    path <- tempfile(fileext = ".bin")
    con <- file(path, "wb")
    for (s in seq(1, n_cand, by = 1000))
      writeBin(rnorm(n * length(s:min(s + 999, n_cand))), con)
    close(con)
    x <- function(cols) {
      con <- file(path, "rb")
      on.exit(close(con))
      seek(con, 8 * n * (cols[1] - 1))
      matrix(readBin(con, "double", n * length(cols)), n)
    }
  } else if (kind == "integer") {
    x <- matrix(sample(0:2, n * n_cand, replace = TRUE), n)
  } else {
    x <- matrix(rnorm(n * n_cand), n)
  }
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")
  base_mb <- peak_mb()
  # A sampler of the process tree (bench/screen_memory.R) counts from here.
  mark <- Sys.getenv("QUOLVIN_SCREEN_MARK")
  if (nzchar(mark)) writeLines(format(base_mb), mark)
  r <- cox_screen(x, time, status, cores = cores, progress = FALSE,
                  n_candidates = if (is.function(x)) n_cand)
  peak <- peak_mb()
  results_mb <- as.numeric(object.size(r)) / 2^20
  bound <- if (kind %in% c("reader", "filebacked"))
             2 * chunk_mb * cores + results_mb + 200
           else as.numeric(object.size(x)) / 2^20 + 2 * chunk_mb * cores + 100
  cat(sprintf("%s, %d candidates, %d core(s): peak %.0f MB (%.0f MB resident before the screen, results %.0f MB, chunk %.1f MB); bound %.0f MB\n",
              kind, n_cand, cores, peak, base_mb, results_mb, chunk_mb, bound))
  rss <- grep("^Rss(Anon|File):", readLines("/proc/self/status"), value = TRUE)
  cat("  now:", gsub("[[:space:]]+", " ", rss), "\n")
}
