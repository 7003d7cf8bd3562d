# Study-scale benchmark of a screen from a PLINK file: the reader's decode
# throughput, and the screen's throughput and peak memory from the file
# against the same screen from an in-memory matrix.
#
#   R_LIBS=.rlib Rscript bench/screen_study.R --stem=/tmp/study \
#       [--simulate] [--stand-in] [--n=2000] [--m=1000000] [--parts=reader,screen] \
#       [--workers=8] [--backend=fork|psock|future] [--estimates=TRUE] \
#       [--memory-variants=50000] [--rounds=5] [--core=-1]
#       [--sources=file,subfile,memory] [--modes=alone,added] [--serial=TRUE]
#
# --stand-in runs the screen cases with a stand-in that only reads the
# candidates chunk by chunk (checks the harness and shows the cost of the
# reading alone).
#
# --simulate writes <stem>.bed/.bim/.fam/.pheno first with
# bench/simulate_plink.R (n samples x m variants; 2,000 x 1,000,000 is
# about 500 MB and takes about 3 minutes).
#
# reader: reads every variant of the file in column chunks of the screen's
# default size (2^22 doubles) and reports MB/s of .bed bytes and dosages per
# second. Then, on the first --memory-variants variants, it alternates the
# same chunked reads from the file and from an in-memory double matrix of
# those columns, --rounds times, and reports the ratio of the minimum times
# (file / memory). With --core=N the process pins itself to core N. The
# file is read through the page cache, so this is the decode cost, not the
# disk's.
#
# screen: each case runs in a fresh R process, so that its peak memory is
# its own. The cases are mode alone and added (to age, sex and bmi), each
# serially and on --workers workers, each from
#   - the whole PLINK file (throughput and memory at study scale),
#   - the first --memory-variants variants as a PLINK file, and
#   - the same variants as an in-memory matrix (read before the clock
#     starts), for the ratio file / memory at the same size.
# --sources and --modes pick some of these cases, and --serial=FALSE leaves
# out the serial ones. A case reports the
# screen's elapsed time, candidates per second, its own
# peak resident memory (VmHWM) and, sampled every 0.2 s by this process, the
# peak summed over it and its workers, both resident (RSS, which counts the
# pages that forked workers share once per process) and proportional (PSS,
# which splits them). Workers are forked (--backend=fork, cores =), a PSOCK
# cluster (psock, cl =) or a future cluster plan over such a cluster
# (future).

bench_dir <- local({
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) dirname(normalizePath(sub("^--file=", "", arg[1L])))
  else "bench"
})

study_defaults <- list(stem = "", simulate = FALSE, stand_in = FALSE,
                       n = 2000, m = 1e6,
                       parts = "reader,screen", workers = 8,
                       backend = "fork", estimates = TRUE,
                       memory_variants = 50000, rounds = 5, core = -1,
                       sources = "file,subfile,memory", modes = "alone,added",
                       serial = TRUE,
                       case = "")

study_args <- function(args, defaults = study_defaults) {
  out <- defaults
  for (a in args) {
    if (a == "--simulate") { out$simulate <- TRUE; next }
    if (a == "--stand-in") { out$stand_in <- TRUE; next }
    kv <- regmatches(a, regexec("^--([a-z-]+)=(.*)$", a))[[1]]
    key <- if (length(kv)) gsub("-", "_", kv[2]) else ""
    if (!key %in% names(defaults))
      stop("unknown argument '", a, "'", call. = FALSE)
    d <- defaults[[key]]
    out[[key]] <- if (is.logical(d)) as.logical(kv[3]) else
      if (is.numeric(d)) as.numeric(kv[3]) else kv[3]
    if (length(out[[key]]) != 1L || is.na(out[[key]]))
      stop("bad value in '", a, "'", call. = FALSE)
  }
  if (!nzchar(out$stem)) stop("--stem= is required", call. = FALSE)
  out
}

# Peak and current resident memory of this process, in MB.
vm_status <- function(pid = "self") {
  lines <- tryCatch(suppressWarnings(readLines(file.path("/proc", pid, "status"))),
                    error = function(e) character(0))
  get <- function(key) {
    v <- grep(paste0("^", key, ":"), lines, value = TRUE)
    if (length(v)) as.numeric(gsub("[^0-9]", "", v)) / 1024 else NA_real_
  }
  c(hwm = get("VmHWM"), rss = get("VmRSS"))
}

pin_to_core <- function(core) {
  if (core >= 0)
    system2("taskset", c("-p", "-c", core, Sys.getpid()), stdout = FALSE)
}

chunk_starts <- function(m, chunk) seq(1, m, by = chunk)

# --- reader ---------------------------------------------------------------

time_chunks <- function(read, m, chunk) {
  t0 <- proc.time()[["elapsed"]]
  for (first in chunk_starts(m, chunk))
    y <- read(first:min(first + chunk - 1, m))
  proc.time()[["elapsed"]] - t0
}

run_reader <- function(a) {
  x <- plink_bed(a$stem)
  n <- nrow(x)
  m <- ncol(x)
  chunk <- max(1, floor(2^22 / n))
  open_s <- system.time(plink_bed(a$stem))[["elapsed"]]
  full <- time_chunks(function(cols) x[, cols, drop = FALSE], m, chunk)
  full_hwm <- vm_status()[["hwm"]]
  mv <- min(m, a$memory_variants)
  mem <- x[, seq_len(mv), drop = FALSE]
  from_file <- from_memory <- numeric(a$rounds)
  for (r in seq_len(a$rounds)) {
    from_file[r] <- time_chunks(function(cols) x[, cols, drop = FALSE], mv,
                                chunk)
    from_memory[r] <- time_chunks(function(cols) mem[, cols, drop = FALSE],
                                  mv, chunk)
  }
  cat(sprintf("reader: %d samples x %d variants, %.0f MB, chunks of %d variants\n",
              n, m, x$size / 1e6, chunk))
  cat(sprintf("  open (.bim and .fam)         %8.2f s\n", open_s))
  cat(sprintf("  read all variants            %8.2f s  %7.1f MB/s  %6.1f M dosages/s\n",
              full, x$size / 1e6 / full, n * m / 1e6 / full))
  cat(sprintf("  first %d variants, min of %d rounds: file %.3f s, memory %.3f s, ratio file/memory %.2f\n",
              mv, a$rounds, min(from_file), min(from_memory),
              min(from_file) / min(from_memory)))
  cat(sprintf("  peak resident memory         %8.0f MB after reading all variants, %.0f MB with the in-memory copy\n",
              full_hwm, vm_status()[["hwm"]]))
}

# --- screen ---------------------------------------------------------------

# The first 'k' variants of the file set at 'stem' as a file set of their
# own at 'out' (the .fam is copied).
subset_plink <- function(stem, k, out) {
  x <- plink_bed(stem)
  bytes <- readBin(x$bed, "raw", 3 + k * x$block_bytes)
  writeBin(bytes, paste0(out, ".bed"))
  writeLines(readLines(x$bim_file, n = k), paste0(out, ".bim"))
  file.copy(x$fam_file, paste0(out, ".fam"), overwrite = TRUE)
  out
}

# The screen's arguments for one case; the workers' process ids are
# written to 'pid_file' where they are not children of this process.
screen_call <- function(case, pheno, source, pid_file) {
  args <- list(candidates = source, time = pheno$time, status = pheno$status,
               ids = pheno$iid, progress = FALSE)
  if (case$mode == "added")
    args$base <- as.matrix(pheno[, c("age", "sex", "bmi")])
  if (!is.na(case$estimates)) args$estimates <- case$estimates
  if (case$workers > 1) {
    if (case$backend == "fork") {
      args$cores <- case$workers
    } else {
      cl <- parallel::makePSOCKcluster(case$workers)
      writeLines(as.character(unlist(parallel::clusterCall(cl, Sys.getpid))),
                 pid_file)
      parallel::clusterCall(cl, function() library(quolvin64))
      if (case$backend == "psock") args$cl <- cl
      else future::plan(future::cluster, workers = cl)
    }
  }
  args
}

# Checks the harness without the screen: reads the candidates chunk by
# chunk, where the screen would (in the workers when there are any), and
# returns one column sum per candidate.
stand_in_screen <- function(candidates, time, status, ids, progress,
                            base = NULL, estimates = NULL, cores = 1L,
                            cl = NULL) {
  k <- ncol(candidates)
  chunk <- max(1, floor(2^22 / nrow(candidates)))
  firsts <- chunk_starts(k, chunk)
  one <- function(first)
    colSums(candidates[, first:min(first + chunk - 1, k), drop = FALSE],
            na.rm = TRUE)
  sums <- if (!is.null(cl)) parallel::parLapply(cl, firsts, one)
    else if (cores > 1) parallel::mclapply(firsts, one, mc.cores = cores)
    else if (requireNamespace("future.apply", quietly = TRUE) &&
             !inherits(future::plan(), "sequential"))
      future.apply::future_lapply(firsts, one)
    else lapply(firsts, one)
  data.frame(sum = unlist(sums))
}

# Runs one case in this (fresh) process and writes its figures to the
# case's result file.
run_case <- function(case_file) {
  case <- as.list(read.dcf(case_file)[1L, ])
  case$workers <- as.numeric(case$workers)
  case$estimates <- as.logical(case$estimates)
  library(quolvin64)
  screen <- if (as.logical(case$stand_in)) stand_in_screen else cox_screen
  if (!as.logical(case$stand_in) && !"ids" %in% names(formals(cox_screen)))
    stop("this cox_screen() does not take PLINK input yet", call. = FALSE)
  pheno <- utils::read.delim(case$pheno, stringsAsFactors = FALSE)
  source <- plink_bed(case$stem)
  if (case$source == "memory") source <- as.matrix(source)
  args <- screen_call(case, pheno, source, case$pid_file)
  t0 <- proc.time()[["elapsed"]]
  res <- do.call(screen, args)
  elapsed <- proc.time()[["elapsed"]] - t0
  k <- ncol(source)
  stopifnot(nrow(res) == k)
  write.dcf(data.frame(seconds = elapsed, candidates = k,
                       per_second = k / elapsed,
                       vm_hwm_mb = vm_status()[["hwm"]]),
            case$result_file)
}

# Process ids of 'pid' and all its descendants.
process_tree <- function(pid) {
  stats <- list.files("/proc", pattern = "^[0-9]+$")
  ppid <- vapply(stats, function(p) {
    s <- tryCatch(suppressWarnings(readLines(file.path("/proc", p, "stat"))),
                  error = function(e) "")
    # A process may end between the listing and the read.
    if (!length(s)) return(NA_real_)
    f <- strsplit(sub("^.*\\) ", "", s[1L]), " ")[[1]]
    if (length(f) >= 2) as.numeric(f[2]) else NA_real_
  }, 0)
  tree <- pid
  repeat {
    more <- setdiff(as.numeric(stats[ppid %in% tree]), tree)
    if (!length(more)) return(tree)
    tree <- c(tree, more)
  }
}

# Summed RSS and PSS (MB) of the processes 'pids'.
tree_memory <- function(pids) {
  one <- function(p) {
    lines <- tryCatch(suppressWarnings(readLines(file.path("/proc", p, "smaps_rollup"))),
                      error = function(e) character(0))
    get <- function(key) {
      v <- grep(paste0("^", key, ":"), lines, value = TRUE)
      if (length(v)) as.numeric(gsub("[^0-9]", "", v[1])) / 1024 else 0
    }
    c(rss = get("Rss"), pss = get("Pss"))
  }
  rowSums(vapply(pids, one, c(rss = 0, pss = 0)))
}

# Starts one case in a fresh Rscript and samples its memory until it ends.
spawn_case <- function(case, dir) {
  case$case_file <- file.path(dir, paste0(case$label, ".dcf"))
  case$result_file <- file.path(dir, paste0(case$label, ".result"))
  case$pid_file <- file.path(dir, paste0(case$label, ".workers"))
  write.dcf(as.data.frame(case), case$case_file)
  pid_of_child <- file.path(dir, paste0(case$label, ".pid"))
  script <- file.path(bench_dir, "screen_study.R")
  log <- file.path(dir, paste0(case$label, ".log"))
  cmd <- sprintf("echo $$ > %s; exec Rscript %s --case=%s > %s 2>&1",
                 shQuote(pid_of_child), shQuote(script),
                 shQuote(case$case_file), shQuote(log))
  system2("sh", c("-c", shQuote(cmd)), wait = FALSE)
  while (!file.exists(pid_of_child) || !length(readLines(pid_of_child)))
    Sys.sleep(0.05)
  pid <- as.numeric(readLines(pid_of_child))
  peak <- c(rss = 0, pss = 0)
  while (dir.exists(file.path("/proc", pid))) {
    workers <- if (file.exists(case$pid_file))
      as.numeric(readLines(case$pid_file)) else numeric(0)
    now <- tree_memory(c(process_tree(pid), workers))
    peak <- pmax(peak, now)
    Sys.sleep(0.2)
  }
  if (!file.exists(case$result_file)) {
    cat("case", case$label, "failed:\n", readLines(log), sep = "\n")
    return(NULL)
  }
  r <- as.list(read.dcf(case$result_file)[1L, ])
  data.frame(source = case$source, variants = as.numeric(r$candidates),
             mode = case$mode, workers = case$workers,
             seconds = as.numeric(r$seconds),
             per_second = as.numeric(r$per_second),
             main_hwm_mb = as.numeric(r$vm_hwm_mb),
             tree_rss_mb = peak[["rss"]], tree_pss_mb = peak[["pss"]])
}

run_screen <- function(a) {
  dir <- tempfile("screen-study-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  full <- plink_bed(a$stem)
  mv <- min(ncol(full), a$memory_variants)
  sub <- subset_plink(a$stem, mv, file.path(dir, "subset"))
  sources <- list(list(source = "plink", stem = a$stem, name = "file"),
                  list(source = "plink", stem = sub, name = "subfile"),
                  list(source = "memory", stem = sub, name = "memory"))
  sources <- Filter(function(s) s$name %in% strsplit(a$sources, ",")[[1]],
                    sources)
  rows <- list()
  counts <- unique(c(if (a$serial) 1, a$workers))
  for (mode in strsplit(a$modes, ",")[[1]]) for (w in counts)
    for (s in sources) {
      case <- list(label = paste(s$name, mode, w, sep = "-"),
                   source = s$source, stem = s$stem,
                   pheno = paste0(a$stem, ".pheno"), mode = mode,
                   workers = w, backend = a$backend,
                   estimates = a$estimates, stand_in = a$stand_in)
      r <- spawn_case(case, dir)
      if (!is.null(r)) {
        rows[[length(rows) + 1L]] <- r
        print(r, row.names = FALSE)
      }
    }
  if (!length(rows)) return(invisible(NULL))
  tab <- do.call(rbind, rows)
  cat("\nscreen cases (memory in MB):\n")
  print(tab, row.names = FALSE, digits = 4)
  key <- paste(tab$mode, tab$workers)
  sub_rows <- tab$variants == mv
  file_t <- tab$seconds[sub_rows & tab$source == "plink"]
  mem_t <- tab$seconds[sub_rows & tab$source == "memory"]
  names(file_t) <- key[sub_rows & tab$source == "plink"]
  names(mem_t) <- key[sub_rows & tab$source == "memory"]
  both <- intersect(names(file_t), names(mem_t))
  cat("\nratio of screen times, file / memory, on", mv, "variants:\n")
  print(round(file_t[both] / mem_t[both], 3))
}

main <- function(args) {
  case <- grep("^--case=", args, value = TRUE)
  if (length(case)) return(run_case(sub("^--case=", "", case)))
  a <- study_args(args)
  suppressPackageStartupMessages(library(quolvin64))
  pin_to_core(a$core)
  if (a$simulate) {
    sim <- new.env()
    sys.source(file.path(bench_dir, "simulate_plink.R"), envir = sim)
    sim$simulate_plink(a$n, a$m, a$stem)
  }
  parts <- strsplit(a$parts, ",")[[1]]
  if ("reader" %in% parts) run_reader(a)
  if ("screen" %in% parts) run_screen(a)
}

if (sys.nframe() == 0L) main(commandArgs(trailingOnly = TRUE))
