# The score screen (cox_screen(test = "score")) against its targets.
#
#   R_LIBS=.rlib taskset -c 3 Rscript bench/score_screen.R <mode> [size]
#
# modes:
#   speed        per-candidate cost of the score screen against the LR
#                screen of the same build, alone and added to 10 base
#                covariates, at 20,000 and 100,000 subjects (targets 1/20
#                and 1/10), and the default refine's overhead on a null
#                screen (target <= 1.1); the variants alternate in one
#                process and each figure is the minimum over the rounds
#   throughput   candidates per second at 100,000 and 400,000 subjects
#                (10^4 candidates, read from a reader function), and the
#                process's peak memory
#   calibration  null data, 20,000 subjects, 5% events: the proportion of
#                score_p (and of the normal p-value alone) below 1e-3 and
#                1e-4 by minor-allele-frequency bin, against the nominal
#                level, with a binomial 95% interval; 'size' candidates per
#                bin (default 10^5)
#   lost         200 causal variants (frequencies 0.002-0.5, hazard ratios
#                1/5-5): every candidate with LR p < 1e-6 must have
#                score_p < 1e-3; then the largest effect for which nothing
#                is lost
#
# Every figure is printed next to its target as a ratio.

suppressPackageStartupMessages(library(quolvin64))
args <- commandArgs(trailingOnly = TRUE)
mode <- if (length(args)) args[1L] else "speed"
size <- if (length(args) > 1L) as.numeric(args[2L]) else NA
rounds <- as.integer(Sys.getenv("QUOLVIN_ROUNDS", "5"))

# Survival times with hazard exp(eta), censored so that about 'events' of
# the subjects have an event.
sim_survival <- function(eta, events) {
  t <- rexp(length(eta)) / exp(eta)
  cut <- quantile(t, events)
  list(time = pmin(t, cut), status = as.integer(t <= cut))
}

elapsed <- function(f) {
  gc()
  t0 <- proc.time()[["elapsed"]]
  f()
  proc.time()[["elapsed"]] - t0
}

# Minimum over the rounds of each variant's time, the variants alternated.
alternate <- function(fs) {
  best <- rep(Inf, length(fs))
  for (r in seq_len(rounds))
    for (i in seq_along(fs)) best[i] <- min(best[i], elapsed(fs[[i]]))
  stats::setNames(best, names(fs))
}

screen <- function(x, d, base = NULL, ...)
  suppressWarnings(cox_screen(x, d$time, d$status, base = base,
                              progress = FALSE, ...))

# The subjects are sorted by time first, so that every variant reads its
# chunks as plain column slices. The score screen is run on k and on 2 k
# candidates: its cost per candidate is taken both over the whole screen
# of 2 k (with the once-per-screen setup: the base fit and the cumulant
# grid) and as the marginal cost (t(2 k) - t(k)) / k, the cost per
# candidate of a screen of millions.
bench_speed <- function() {
  for (n in c(20000, 100000)) {
    set.seed(1)
    d <- sim_survival(rep(0, n), 0.05)
    o <- order(d$time)
    d <- list(time = d$time[o], status = d$status[o])
    base <- matrix(rnorm(n * 10), n, 10)
    k_lr <- if (n > 50000) 8 else 40
    k_sc <- if (n > 50000) 500 else 2000
    x <- matrix(rbinom(n * 2 * k_sc, 2, 0.2) + 0, n, 2 * k_sc)
    xl <- x[, seq_len(k_lr)]
    xh <- x[, seq_len(k_sc)]
    t <- alternate(list(
      lr_alone = function() screen(xl, d),
      score_alone = function() screen(x, d, test = "score"),
      score_alone_half = function() screen(xh, d, test = "score"),
      lr_added = function() screen(xl, d, base),
      score_added = function() screen(x, d, base, test = "score"),
      score_added_half = function() screen(xh, d, base, test = "score"),
      score_only = function() screen(x, d, test = "score", refine = 0)))
    lr_a <- t[["lr_alone"]] / k_lr
    lr_b <- t[["lr_added"]] / k_lr
    for (what in c("alone", "added")) {
      lr <- if (what == "alone") lr_a else lr_b
      full <- t[[paste0("score_", what)]] / (2 * k_sc)
      marg <- (t[[paste0("score_", what)]] -
                 t[[paste0("score_", what, "_half")]]) / k_sc
      target <- if (what == "alone") 0.05 else 0.1
      cat(sprintf("n = %d, %s%s: LR %.3g ms per candidate; score %.3g ms over %d candidates (ratio %.4f), marginal %.3g ms = %.2f ns per subject (ratio %.4f; target <= %g)\n",
                  n, what, if (what == "added") " to 10" else "",
                  1e3 * lr, 1e3 * full, 2 * k_sc, full / lr, 1e3 * marg,
                  1e9 * marg / n, marg / lr, target))
    }
    cat(sprintf("n = %d: null screen, default refine / refine = 0: %.3f (target <= 1.1)\n",
                n, t[["score_alone"]] / t[["score_only"]]))
  }
}

peak_mb <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", s, value = TRUE))) / 1024
}

bench_throughput <- function() {
  for (n in c(100000, 400000)) {
    set.seed(2)
    d <- sim_survival(rep(0, n), 0.05)
    pool <- matrix(rbinom(n * 64, 2, 0.2) + 0, n, 64)
    reader <- function(cols) pool[, (cols - 1L) %% 64L + 1L, drop = FALSE]
    k <- 10000
    t <- elapsed(function() screen(reader, d, n_candidates = k,
                                   test = "score"))
    cat(sprintf("n = %d: %.0f candidates per second (score, default refine, one core); peak memory %.0f MB\n",
                n, k / t, peak_mb()))
  }
}

# Genotypes of k candidates with frequencies drawn uniformly in [lo, hi),
# made chunk by chunk from a seed per chunk.
null_reader <- function(n, lo, hi, seed) {
  function(cols) {
    set.seed(seed + cols[1L])
    f <- runif(length(cols), lo, hi)
    x <- matrix(rbinom(n * length(cols), 2, rep(f, each = n)) + 0, n)
    # A candidate without a carrier has no statistic; give it one.
    empty <- which(colSums(x) == 0)
    x[cbind(sample.int(n, length(empty), TRUE), empty)] <- 1
    x
  }
}

bench_calibration <- function() {
  k <- if (is.na(size)) 1e5 else size
  n <- 20000
  set.seed(3)
  d <- sim_survival(rep(0, n), 0.05)
  bins <- list(c(0.001, 0.01), c(0.01, 0.05), c(0.05, 0.5))
  cat(sprintf("calibration: %d subjects, %d events, %g candidates per bin\n",
              n, sum(d$status), k))
  for (b in bins) {
    sc <- screen(null_reader(n, b[1L], b[2L], 1e6 * b[1L]), d,
                 n_candidates = k, test = "score", refine = 0)
    normal <- 2 * pnorm(-abs(sc$score_z))
    rare <- b[1L] < 0.01
    band <- if (rare) c(0.5, 2) else c(0.7, 1.4)
    for (alpha in c(1e-3, 1e-4)) {
      for (what in c("spa", "normal")) {
        p <- if (what == "spa") sc$score_p else normal
        hits <- sum(p < alpha, na.rm = TRUE)
        m <- sum(!is.na(p))
        ci <- stats::binom.test(hits, m)$conf.int / alpha
        ratio <- hits / m / alpha
        cat(sprintf("  MAF %-11s %-6s p < %g: %5d of %d, ratio %.2f (95%% %.2f-%.2f), target [%.1f, %.1f]: %s\n",
                    paste(b, collapse = "-"), what, alpha, hits, m, ratio,
                    ci[1L], ci[2L], band[1L], band[2L],
                    if (ratio >= band[1L] && ratio <= band[2L]) "within"
                    else "OUTSIDE"))
      }
    }
    fb <- sum(grepl("saddlepoint", sc$reason))
    cat(sprintf("  MAF %s: %d saddlepoint fallbacks\n",
                paste(b, collapse = "-"), fb))
  }
}

# One variant of frequency f with hazard ratio hr in its own data set.
one_variant <- function(n, f, hr) {
  g <- rbinom(n, 2, f) + 0
  if (!any(g > 0)) g[1L] <- 1
  d <- sim_survival(log(hr) * g, 0.05)
  list(x = matrix(g), d = d)
}

bench_lost <- function() {
  n <- 20000
  set.seed(4)
  freqs <- exp(runif(200, log(0.002), log(0.5)))
  hrs <- exp(runif(200, log(1 / 5), log(5)))
  lost <- 0
  strong <- 0
  for (i in 1:200) {
    v <- one_variant(n, freqs[i], hrs[i])
    lr <- screen(v$x, v$d)
    sc <- screen(v$x, v$d, test = "score", refine = 0)
    if (!is.na(lr$p_value) && lr$p_value < 1e-6) {
      strong <- strong + 1
      if (!(sc$score_p < 1e-3)) {
        lost <- lost + 1
        cat(sprintf("  lost: freq %.4f HR %.3f LR p %.3g score p %.3g\n",
                    freqs[i], hrs[i], lr$p_value, sc$score_p))
      }
    }
  }
  cat(sprintf("nothing lost: %d of %d candidates with LR p < 1e-6 have score_p >= 1e-3 (target 0)\n",
              lost, strong))
  # The largest effect for which nothing is lost: hazard ratios beyond 5,
  # both directions, over frequencies, 10 data sets each.
  for (hr in c(5, 7, 10, 20, 50, 100)) for (dir in c(1, -1)) {
    bad <- 0
    tried <- 0
    for (f in c(0.002, 0.005, 0.02, 0.1, 0.5)) for (r in 1:10) {
      v <- one_variant(n, f, hr^dir)
      lr <- screen(v$x, v$d)
      if (is.na(lr$p_value) || lr$p_value >= 1e-6) next
      tried <- tried + 1
      sc <- screen(v$x, v$d, test = "score", refine = 0)
      if (!(sc$score_p < 1e-3)) bad <- bad + 1
    }
    cat(sprintf("  HR %s: %d of %d with LR p < 1e-6 lost\n",
                if (dir > 0) format(hr) else paste0("1/", hr), bad, tried))
  }
}

switch(mode,
       speed = bench_speed(),
       throughput = bench_throughput(),
       calibration = bench_calibration(),
       lost = bench_lost(),
       stop("unknown mode ", mode))
