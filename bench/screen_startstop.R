# Cost per candidate of screens of (start, stop] subjects (entry =) and of
# stratified screens (strata =) against the plain screen on the same
# subjects, at 2,000 subjects. Run by hand:
#   R_LIBS=.rlib taskset -c 3 Rscript bench/screen_startstop.R [n_cand] [rounds]
# The variants alternate in one process; each figure is the minimum over
# the rounds (default 15). The plain screen is timed both ways it runs:
# statistics only (the compiled screen, one call per chunk: no R per
# candidate) and with estimates (one coxfitx_ call per candidate from R).
# The entry and strata screens make one coxfit2_ call per candidate from R.
# Targets: entry at most 3 times, strata at most 1.5 times the plain
# screen per candidate, both measured in a loop without R per candidate.
suppressMessages(library(quolvin64))
args <- commandArgs(trailingOnly = TRUE)
n_cand <- if (length(args) >= 1L) as.integer(args[1]) else 400L
rounds <- if (length(args) >= 2L) as.integer(args[2]) else 15L

set.seed(1)
n <- 2000L
x <- matrix(rbinom(n * n_cand, 2, 0.3), n) * 1.0
# Age as the time scale: entry at recruitment, follow-up of 1 to 10 years.
entry <- round(runif(n, 40, 70), 2)
time <- entry + round(runif(n, 1, 10), 2)
status <- rbinom(n, 1, 0.3)
strata <- sample(c("a", "b", "c", "d"), n, replace = TRUE)
base <- cbind(rnorm(n), rbinom(n, 1, 0.5))

variants <- list(
  plain_stat = function(m) cox_screen(x, time, status, base = if (m) base,
                                      estimates = FALSE, progress = FALSE),
  plain_est = function(m) cox_screen(x, time, status, base = if (m) base,
                                     progress = FALSE),
  entry = function(m) cox_screen(x, time, status, base = if (m) base,
                                 entry = entry, estimates = FALSE,
                                 progress = FALSE),
  strata = function(m) cox_screen(x, time, status, base = if (m) base,
                                  strata = strata, estimates = FALSE,
                                  progress = FALSE))
for (added in c(FALSE, TRUE)) {
  best <- setNames(rep(Inf, length(variants)), names(variants))
  for (r in seq_len(rounds)) for (v in names(variants)) {
    t <- system.time(variants[[v]](added))[["elapsed"]]
    best[[v]] <- min(best[[v]], t)
  }
  us <- 1e6 * best / n_cand
  cat(if (added) "added to 2 base covariates" else "alone", "\n")
  print(round(us, 1))
  cat(sprintf("entry / plain: %.2f against the compiled screen, %.2f against the R loop (target 3)\n",
              us[["entry"]] / us[["plain_stat"]], us[["entry"]] / us[["plain_est"]]))
  cat(sprintf("strata / plain: %.2f against the compiled screen, %.2f against the R loop (target 1.5)\n",
              us[["strata"]] / us[["plain_stat"]], us[["strata"]] / us[["plain_est"]]))
}
