# Screen benchmark of the multi-candidate sweep: coxfitc_ of two builds of
# the module in one R process (run by bench/lanes-bench).
#
#   Rscript bench/screen_lanes.R BASE.so NEW.so MATH_FLOOR.so [ROUNDS [ROWS]]
#
# For each row the two builds screen the same data in turn, alternating
# which goes first, for ROUNDS rounds (at least 21); the time of a build is
# the minimum over its rounds, and the row reports base / new against its
# target. Both builds must give the same statistics to the bit (NaN equal
# to NaN). ROWS, a comma-separated list of row numbers, runs a subset.
#
# The floor of a row is the time of the exp and log calls that the general
# pass makes for the same fits: one exp per observation for every pass at
# non-zero coefficients and one log per event term of such a pass (a pass
# at zero coefficients needs neither). The passes are counted by refitting
# every candidate through coxfitx_, whose iteration count says how many
# passes its fit ran; the calls are timed in this process, on this core.
# A build that reuses exp results for repeated arguments can go below it;
# the log floor (the log calls alone) is printed too.

args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) >= 3)
rounds <- if (length(args) >= 4) as.integer(args[4]) else 21L
stopifnot(rounds >= 21L)
only <- if (length(args) >= 5) as.integer(strsplit(args[5], ",")[[1]]) else NULL

# The modules, the compiled calls and the exp/log call times.
me <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(me), "screen_calls.R"))

# n subjects sorted by time, about 70% events, times rounded to a tenth
# (tied events are common but the groups are small); base covariates
# standard normal; candidates either 0/1/2 dosages of a variant with an
# allele frequency drawn from 0.05 to 0.5, or standard normal.
make_data <- function(n, n_base, n_cand, kind, seed) {
  set.seed(seed)
  time <- sort(round(rexp(n, 1 / 20), 1))
  cand <- if (kind == "dosage") {
    maf <- runif(n_cand, 0.05, 0.5)
    vapply(maf, function(p) as.double(rbinom(n, 2, p)), numeric(n))
  } else {
    matrix(rnorm(n * n_cand), n, n_cand)
  }
  list(n = n, time = time, status = as.integer(runif(n) < 0.7),
       base = matrix(rnorm(n * n_base), n, n_base), cand = cand)
}

rows <- list(
  list(label = "alone, 2000, dosages", n = 2000, base = 0, cand = 400,
       kind = "dosage", mode = 1L, target = 2.0),
  list(label = "alone, 2000, continuous", n = 2000, base = 0, cand = 400,
       kind = "normal", mode = 1L, target = 1.4),
  list(label = "alone, 20000, dosages", n = 20000, base = 0, cand = 60,
       kind = "dosage", mode = 1L, target = 1.8),
  list(label = "added to 3, 2000, dosages", n = 2000, base = 3, cand = 200,
       kind = "dosage", mode = 0L, target = 1.3),
  list(label = "added to 10, 2000, dosages", n = 2000, base = 10, cand = 60,
       kind = "dosage", mode = 0L, target = 0.98))
if (!is.null(only)) rows <- rows[only]

cat(sprintf("exp %.2f ns per call, log %.2f ns per call; %d rounds\n\n",
            exp_call * 1e9, log_call * 1e9, rounds))
cat(sprintf("%-27s %5s %10s %10s %8s %7s %10s %7s %7s %5s\n", "screen",
            "cands", "base us/c", "new us/c", "speedup", "target",
            "floor us/c", "/floor", "/log", "bits"))
failed <- FALSE
for (row in rows) {
  d <- make_data(row$n, row$base, row$cand, row$kind, seed = 20261221)
  a <- run_screen(screen_base, d, row$mode)
  b <- run_screen(screen_new, d, row$mode)
  same <- identical(is.na(a), is.na(b)) &&
    identical(a[!is.na(a)], b[!is.na(b)])
  times <- matrix(NA_real_, rounds, 2)
  for (r in seq_len(rounds)) {
    order <- if (r %% 2) 1:2 else 2:1
    for (k in order) {
      sym <- if (k == 1) screen_base else screen_new
      times[r, k] <- elapsed(run_screen(sym, d, row$mode))
    }
  }
  best <- apply(times, 2, min) / row$cand
  passes <- count_passes(d, row$mode)
  events <- sum(d$status)
  floor <- mean(passes - 1) * (row$n * exp_call + events * log_call)
  log_floor <- mean(passes - 1) * events * log_call
  cat(sprintf("%-27s %5d %10.1f %10.1f %7.2fx %6.2fx %10.1f %6.2fx %6.2fx %5s\n",
              row$label, row$cand, best[1] * 1e6, best[2] * 1e6,
              best[1] / best[2], row$target, floor * 1e6, best[2] / floor,
              best[2] / log_floor, if (same) "same" else "DIFF"))
  if (!same) failed <- TRUE
}
cat("\nbase, new: microseconds per candidate, minimum over rounds; speedup =",
    "base / new;\n/floor = new / (exp and log calls of the general pass for",
    "the same fits); /log = new / (its log calls alone);\nbits: statistics",
    "of the two builds identical.\n")
if (failed) stop("the two builds gave different statistics")
