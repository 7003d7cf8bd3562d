# Cost of the R layer of cox_screen() on 20,000 candidates x 1,000 subjects.
# Run by hand:
#   R_LIBS=.rlib taskset -c 3 Rscript bench/screen_layer.R serial [rounds]
#     the serial statistic-only screen against one raw .C("coxfitc_") call
#     on the same (sorted) data, alternating, minimum of the rounds;
#     target: at most 1.05.
#   R_LIBS=.rlib Rscript bench/screen_layer.R serial_instructions
#     the same three runs, counted in instructions by valgrind's callgrind
#     (a few minutes): a count that the load of the machine does not move.
#   R_LIBS=.rlib taskset -c 2-9 Rscript bench/screen_layer.R fork [rounds] [n_cand]
#     8 forked workers (cores = 8) against the serial screen, alternating,
#     with estimates = FALSE and TRUE; target: at least 6.5x. Also reports
#     what one fork of the session costs.
#   R_LIBS=.rlib Rscript bench/screen_layer.R ceiling [window] [first_core]
#     the machine's ceiling for the same work: the throughput of 8
#     independent R processes, pinned to cores first_core.. first_core + 7
#     (default 2), each screening an eighth of the candidates over and over
#     in the same window of wall-clock time (default 20 s), against one such
#     process alone; no parallel machinery at all.
#   R_LIBS=.rlib Rscript bench/screen_layer.R memory KIND [n_cand] [cores]
#     peak resident memory of one screen, against the bound: matrix size +
#     2 chunks per worker + 100 MB for KIND matrix or integer (in memory),
#     2 chunks per
#     worker + results + 200 MB for KIND plink (the PLINK set written by
#     bench/simulate_plink.R at the stem in QV_PLINK_STEM, all its
#     variants, whatever n_cand says), reader (a function reading a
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

if (what %in% c("serial", "serial_instructions", "serial_one")) {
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
  if (what == "serial_one") {
    # One process counted by callgrind: the data, a warm-up, one run.
    invisible(cox_screen(d$x[, 1:10], d$time, d$status, estimates = FALSE,
                         progress = FALSE))
    if (args[2] != "none") invisible(runs[[args[2]]]())
    quit(save = "no")
  }
  if (what == "serial_instructions") {
    # Instructions counted by valgrind's callgrind, each run in a process
    # of its own, less a process that makes the data and warms up only.
    me <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
    source(file.path(dirname(me), "callgrind.R"))
    counted <- function(run) callgrind_count(me, c("serial_one", run))
    names <- c("none", names(runs))
    ir <- setNames(unlist(parallel::mclapply(names, counted,
                                             mc.cores = length(names))), names)
    ir <- ir[-1L] - ir[["none"]]
    cat(sprintf("instructions: raw .C %.4g; screen %.4g (ratio %.3f), sorted input %.4g (ratio %.3f); target <= 1.05\n",
                ir[["raw"]], ir[["screen"]], ir[["screen"]] / ir[["raw"]],
                ir[["screen_sorted"]], ir[["screen_sorted"]] / ir[["raw"]]))
    quit(save = "no")
  }
  rounds <- if (length(args) >= 2L) as.integer(args[2]) else 5L
  b <- best_of(runs, rounds)
  cat(sprintf("raw .C %.3f s; screen %.3f s (ratio %.3f), sorted input %.3f s (ratio %.3f); target <= 1.05\n",
              b[["raw"]], b[["screen"]], b[["screen"]] / b[["raw"]],
              b[["screen_sorted"]], b[["screen_sorted"]] / b[["raw"]]))
} else if (what == "fork") {
  rounds <- if (length(args) >= 2L) as.integer(args[2]) else 5L
  n_cand <- if (length(args) >= 3L) as.integer(args[3]) else 20000L
  d <- make_data(n_cand = n_cand)
  screen <- function(est, cores) function()
    cox_screen(d$x, d$time, d$status, estimates = est, cores = cores,
               progress = FALSE)
  eighth <- c()
  for (est in c(FALSE, TRUE)) {
    b <- best_of(list(serial = screen(est, 1L), fork8 = screen(est, 8L)),
                 rounds)
    eighth[as.character(est)] <- b[["serial"]] / 8
    cat(sprintf("estimates = %s, %d candidates: serial %.3f s; 8 forked workers %.3f s; speed-up %.2f (target >= 6.5)\n",
                est, n_cand, b[["serial"]], b[["fork8"]],
                b[["serial"]] / b[["fork8"]]))
  }
  # What one fork of this session costs: the workers are forked one after
  # the other, so the last one starts 7 forks after the first.
  mcfork <- utils::getFromNamespace("mcfork", "parallel")
  mcexit <- utils::getFromNamespace("mcexit", "parallel")
  one_fork <- function() {
    t <- proc.time()[["elapsed"]]
    p <- mcfork()
    if (inherits(p, "masterProcess")) mcexit(0L)
    t <- proc.time()[["elapsed"]] - t
    suppressWarnings(parallel::mccollect(p, wait = TRUE))
    t
  }
  f <- median(replicate(9, one_fork()))
  cat(sprintf("one fork of this session (peak %.0f MB resident): %.1f ms; the last worker starts %.0f ms after the first, %.0f%% (%.0f%%) of an eighth of the serial screen without (with) estimates\n",
              peak_mb(), 1000 * f, 7000 * f, 100 * 7 * f / eighth[["FALSE"]],
              100 * 7 * f / eighth[["TRUE"]]))
} else if (what %in% c("ceiling", "unit")) {
  # The work of one worker, without any parallel machinery: the screen of
  # an eighth of the candidates (n_cand / 8 columns of its own data),
  # repeated. Each process counts how many such screens it completes in a
  # fixed window of wall-clock time (the last one in part), so that
  # processes that start at slightly different moments, and the bursts of a
  # shared machine, weigh the same in every process.
  n_proc <- 8L
  unit_data <- function() make_data(n_cand = 20000L %/% n_proc)
  # QV_UNIT_CHUNK sets the chunk size of the unit's screens (by default
  # the plan's for an eighth of the candidates), to compare with the
  # chunks that forked workers screen: 157 columns at 20,000 candidates.
  unit_chunk <- as.integer(Sys.getenv("QV_UNIT_CHUNK", NA))
  unit <- function(d, est) cox_screen(d$x, d$time, d$status, estimates = est,
                                      progress = FALSE,
                                      chunk_size = if (!is.na(unit_chunk))
                                        unit_chunk)
  if (what == "unit") {
    # One process of the window: waits for its start, screens until its end.
    t0 <- as.numeric(args[2]); t1 <- as.numeric(args[3])
    est <- as.logical(args[4]); out <- args[5]
    d <- unit_data()
    unit(list(x = d$x[, 1:100], time = d$time, status = d$status), est)
    while (as.numeric(Sys.time()) < t0) Sys.sleep(0.005)
    done <- 0
    repeat {
      s <- as.numeric(Sys.time())
      if (s >= t1) break
      unit(d, est)
      e <- as.numeric(Sys.time())
      done <- done + (min(e, t1) - s) / (e - s)
    }
    writeLines(format(done, digits = 17), out)
    quit(save = "no")
  }
  window <- if (length(args) >= 2L) as.numeric(args[2]) else 20
  first <- if (length(args) >= 3L) as.integer(args[3]) else 2L
  rscript <- file.path(R.home("bin"), "Rscript")
  me <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  # Screens completed by 'procs' processes on cores first.. in one window;
  # they load and warm up during the first 6 seconds.
  throughput <- function(procs, est) {
    dir <- tempfile(); dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE))
    t0 <- as.numeric(Sys.time()) + 6; t1 <- t0 + window
    outs <- file.path(dir, paste0("u", seq_len(procs)))
    for (i in seq_len(procs))
      system2("taskset", c("-c", first + i - 1L, rscript, me, "unit",
                           format(t0, digits = 17), format(t1, digits = 17),
                           est, outs[i]), wait = FALSE)
    while (!all(file.exists(outs))) Sys.sleep(0.1)
    Sys.sleep(0.1)
    sum(vapply(outs, function(f) as.numeric(readLines(f)), 1))
  }
  for (est in c(FALSE, TRUE)) {
    one <- throughput(1L, est)
    all <- throughput(n_proc, est)
    cat(sprintf("estimates = %s: one process %.1f screens in %.0f s; %d processes at once %.1f; ceiling %.2f\n",
                est, one, window, n_proc, all, all / one))
  }
} else if (what == "memory") {
  kind <- if (length(args) >= 2L) args[2] else "matrix"
  n_cand <- if (length(args) >= 3L) as.integer(args[3]) else 20000L
  cores <- if (length(args) >= 4L) as.integer(args[4]) else 1L
  n <- 1000L
  ids <- NULL
  if (kind == "plink") {
    # A PLINK set and its phenotypes written by bench/simulate_plink.R, at
    # the stem in QV_PLINK_STEM; n_cand is the file's variant count.
    stem <- Sys.getenv("QV_PLINK_STEM")
    x <- plink_bed(stem)
    pheno <- read.delim(paste0(stem, ".pheno"))
    n <- nrow(pheno)
    n_cand <- ncol(x)
  }
  plan <- quolvin64:::screen_plan(n, n_cand)
  chunk_mb <- 8 * n * length(plan[[1]]) / 2^20
  set.seed(1)
  time <- round(rexp(n, 0.1), 2)
  status <- rbinom(n, 1, 0.7)
  if (kind == "plink") {
    time <- pheno$time
    status <- pheno$status
    ids <- pheno$iid
  }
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
  } else if (kind == "plink") {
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
  r <- cox_screen(x, time, status, ids = ids, cores = cores,
                  progress = FALSE,
                  n_candidates = if (is.function(x)) n_cand)
  peak <- peak_mb()
  results_mb <- as.numeric(object.size(r)) / 2^20
  bound <- if (kind %in% c("reader", "filebacked", "plink"))
             2 * chunk_mb * cores + results_mb + 200
           else as.numeric(object.size(x)) / 2^20 + 2 * chunk_mb * cores + 100
  cat(sprintf("%s, %d candidates, %d core(s): peak %.0f MB (%.0f MB resident before the screen, results %.0f MB, chunk %.1f MB); bound %.0f MB\n",
              kind, n_cand, cores, peak, base_mb, results_mb, chunk_mb, bound))
  rss <- grep("^Rss(Anon|File):", readLines("/proc/self/status"), value = TRUE)
  cat("  now:", gsub("[[:space:]]+", " ", rss), "\n")
}
