# The future backend of cox_screen() against forked workers on the same
# screen. Run by hand:
#   R_LIBS=.rlib Rscript bench/screen_future.R [workers] [rounds] [n_cand]
# Sets plan(multisession, workers) once, then alternates in this process
# the screen with cores = workers (forked workers) and with cores = 1 (the
# plan's workers), estimates on, and reports the minimum of the rounds and
# their ratio (target: multisession <= 1.15 x forks). It also records the
# serialized size of the globals of every future of one screen, against
# the bytes of the candidates of its chunks (target: at most 1.2).
suppressMessages({ library(quolvin64); library(future) })
args <- as.numeric(commandArgs(trailingOnly = TRUE))
workers <- if (length(args) >= 1) args[1] else 8
rounds <- if (length(args) >= 2) args[2] else 5
n_cand <- if (length(args) >= 3) args[3] else 20000
n <- 1000
set.seed(1)
x <- matrix(rnorm(n * n_cand), n)
time <- round(rexp(n, 0.1), 2)
status <- rbinom(n, 1, 0.7)
base <- cbind(rnorm(n), rbinom(n, 1, 0.5))
plan(multisession, workers = workers)
screen <- function(cores)
  cox_screen(x, time, status, base = base, cores = cores, progress = FALSE)
timed <- function(f) {
  t <- proc.time()[["elapsed"]]; f(); proc.time()[["elapsed"]] - t
}
runs <- list(forks = function() screen(workers),
             multisession = function() screen(1L))
ref <- screen(1L)$statistic
stopifnot(identical(screen(workers)$statistic, ref))
best <- c(forks = Inf, multisession = Inf)
for (i in seq_len(rounds)) for (nm in names(runs))
  best[nm] <- min(best[nm], timed(runs[[nm]]))
cat(sprintf("%d x %d, base of 2, %d workers, minimum of %d rounds\n",
            n, n_cand, workers, rounds))
cat(sprintf("  forks (cores = %d): %.3f s\n", workers, best[["forks"]]))
cat(sprintf("  plan(multisession): %.3f s\n", best[["multisession"]]))
cat(sprintf("  ratio multisession / forks: %.3f (target <= 1.15)\n",
            best[["multisession"]] / best[["forks"]]))

# Bytes each future carries, against the bytes of its chunks' candidates
# (the blocks in its one global, list(worker, jobs, setup)).
sizes <- cand <- double(0)
record <- function(f) {
  sizes <<- c(sizes, length(serialize(f$globals, NULL)))
  jobs <- f$globals$job[[2L]]
  cand <<- c(cand, sum(vapply(jobs, function(j) 8 * length(j$block), 0)))
}
suppressMessages(trace("future", where = asNamespace("future"), print = FALSE,
                       exit = bquote(.(record)(returnValue()))))
invisible(screen(1L))
suppressMessages(untrace("future", where = asNamespace("future")))
ratio <- sizes / cand
cat(sprintf("  %d futures for %d chunks; bytes sent / bytes of the candidates: all futures %.3f, per future max %.3f, median %.3f (target <= 1.2)\n",
            length(sizes), length(quolvin64:::screen_plan(n, n_cand)),
            sum(sizes) / sum(cand), max(ratio), median(ratio)))
plan(sequential)
