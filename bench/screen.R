# Screen benchmark: coxfitc_ of two builds of the module in one R process.
#
#   Rscript bench/screen.R BASE.so NEW.so MATH_FLOOR.so [ROUNDS]
#
# For each row of the table the two builds screen the same data in turn,
# alternating which goes first, for ROUNDS rounds (at least 15); the time of
# a build is the minimum over its rounds. Both must give the same
# statistics to the bit. The floor is the time of the exp and log calls the
# same fits cannot avoid: one exp per observation for every pass at non-zero
# coefficients and one log per event term of such a pass (a pass at zero
# coefficients needs neither: every risk is exp(0) and its log likelihood is
# the same for every candidate). The passes are counted by refitting every
# candidate through coxfitx_, whose iteration count says how many passes its
# fit ran; the calls are timed in this process, on this core.

args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) >= 3)
rounds <- if (length(args) >= 4) as.integer(args[4]) else 15L
stopifnot(rounds >= 15L)

# The modules, the compiled calls and the exp/log call times.
me <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(me), "screen_calls.R"))

# n observations sorted by time, about 70% events; with ties the times are
# whole numbers (about 60 distinct values), without they are all distinct.
make_data <- function(n, n_base, n_cand, ties, seed) {
  set.seed(seed)
  time <- rexp(n, 1 / 20)
  time <- sort(if (ties) round(time) else time)
  if (!ties) stopifnot(!anyDuplicated(time))
  list(n = n, time = time, status = as.integer(runif(n) < 0.7),
       base = matrix(rnorm(n * n_base), n, n_base),
       cand = matrix(rnorm(n * n_cand), n, n_cand))
}

rows <- list(
  list(label = "alone, 2000 obs, ties", n = 2000, base = 0, cand = 100,
       ties = TRUE, mode = 1L, target = 2.0),
  list(label = "alone, 2000 obs, no ties", n = 2000, base = 0, cand = 100,
       ties = FALSE, mode = 1L, target = 2.5),
  list(label = "added to 10, 2000 obs", n = 2000, base = 10, cand = 30,
       ties = TRUE, mode = 0L, target = 1.6),
  list(label = "added to 20, 2000 obs", n = 2000, base = 20, cand = 12,
       ties = TRUE, mode = 0L, target = 2.2),
  list(label = "added to 40, 1000 obs", n = 1000, base = 40, cand = 6,
       ties = TRUE, mode = 0L, target = 2.5))

cat(sprintf("exp %.2f ns per call, log %.2f ns per call; %d rounds\n\n",
            exp_call * 1e9, log_call * 1e9, rounds))
cat(sprintf("%-26s %6s %11s %11s %8s %7s %10s %7s %5s\n", "screen", "cands",
            "base us/c", "new us/c", "speedup", "target", "floor us/c",
            "/floor", "bits"))
failed <- FALSE
for (row in rows) {
  d <- make_data(row$n, row$base, row$cand, row$ties, seed = 20240611)
  same <- identical(run_screen(screen_base, d, row$mode),
                    run_screen(screen_new, d, row$mode))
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
  cat(sprintf("%-26s %6d %11.1f %11.1f %7.2fx %6.1fx %10.1f %6.2fx %5s\n",
              row$label, row$cand, best[1] * 1e6, best[2] * 1e6,
              best[1] / best[2], row$target, floor * 1e6, best[2] / floor,
              if (same) "same" else "DIFF"))
  if (!same) failed <- TRUE
}
cat("\nbase, new: microseconds per candidate, minimum over rounds; speedup =",
    "base / new;\n/floor = new / (exp and log calls of the same fits);",
    "bits: statistics of the two builds identical.\n")
if (failed) stop("the two builds gave different statistics")
