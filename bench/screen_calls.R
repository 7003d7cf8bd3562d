# What the screen benchmarks of two module builds share (bench/screen.R,
# bench/screen_lanes.R), sourced after they have read their arguments
# (args: BASE.so NEW.so MATH_FLOOR.so) and their number of rounds: the two
# modules and the floor library, the compiled screen and fit calls, and the
# time of one exp and one log call on this core.

dll_base <- dyn.load(args[1])
dll_new <- dyn.load(args[2])
dll_floor <- dyn.load(args[3])
screen_base <- getNativeSymbolInfo("coxfitc_", dll_base)
screen_new <- getNativeSymbolInfo("coxfitc_", dll_new)
fit_new <- getNativeSymbolInfo("coxfitx_", dll_new)
floor_exp <- getNativeSymbolInfo("floor_exp", dll_floor)
floor_log <- getNativeSymbolInfo("floor_log", dll_floor)

# The screen's tolerances: single-precision literals widened to double.
conv_eps <- 9.999999717180685e-10
chol_tol <- 1.8189889698649875e-12

run_screen <- function(sym, d, mode) {
  q <- ncol(d$base) + 1
  work <- if (mode == 1L) 5 + 2 * d$n else 2 * q^2 + 3 * q + 2 * d$n
  .C(sym, as.integer(d$n), ncol(d$cand), ncol(d$base), d$time, d$status,
     d$cand, d$base, mode, double(work), double(ncol(d$cand)))[[10]]
}

elapsed <- function(expr) {
  t0 <- Sys.time()
  force(expr)
  as.numeric(Sys.time() - t0, units = "secs")
}

# Passes of the fit of every candidate (1 + iterations; a fit that stops at
# its limit of 20 ran 21).
count_passes <- function(d, mode) {
  n <- d$n
  vapply(seq_len(ncol(d$cand)), function(c) {
    x <- if (mode == 1L) d$cand[, c] else cbind(d$base, d$cand[, c])
    p <- if (mode == 1L) 1L else ncol(d$base) + 1L
    r <- .C(fit_new, max_iter = 20L, as.integer(n), p, d$time, d$status,
            as.double(x), double(p), double(p), double(p), double(p * p),
            double(2), 0L, double(2 * p^2 + 3 * p + 2 * n), conv_eps,
            chol_tol)
    1 + r$max_iter
  }, numeric(1))
}

# Seconds per call of exp over linear predictors of the usual size and of
# log over risk-set sums, each the minimum over rounds of a timed loop.
per_call <- function(sym, values) {
  n <- length(values)
  reps <- as.integer(ceiling(2e6 / n))
  out <- double(n)
  t <- min(vapply(seq_len(rounds), function(r)
    elapsed(.C(sym, values, n, reps, out)), numeric(1)))
  t / (reps * n)
}
set.seed(1)
exp_call <- per_call(floor_exp, rnorm(4000, sd = 0.5))
log_call <- per_call(floor_log, runif(4000, 1, 2000))
