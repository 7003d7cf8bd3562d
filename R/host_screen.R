# The screen's chunk loops in the host-side library (src/hostside): the
# fits with estimates of a chunk's complete candidates, and the fits of its
# candidates with missing values, each on the subjects where it is
# observed. Both fit through the module's entries exactly as the package's
# R loops did, so their results are the same bits.

# Statistics of the compiled screen (coxfitc_) for the complete columns of
# x (n x k doubles, finite), each alone (base NULL) or added to base; NA
# where it could not obtain its scratch storage.
host_screen_stats <- function(x, time, status, base) {
  added <- !is.null(base)
  if (added && !is.double(base)) storage.mode(base) <- "double"
  .Call(host_routines$qvh_screen_stats, x, time, status, base, added)
}

# Estimates of the complete columns of x (n x k doubles, finite) on the
# context, each alone (base NULL) or added to base: a list of statistic,
# coef, se, iterations, converged and aliased, k each.
host_screen_estimates <- function(ctx, x, base) {
  added <- !is.null(base)
  if (added && !is.double(base)) storage.mode(base) <- "double"
  .Call(host_routines$qvh_screen_estimates, x, ctx$time, ctx$status, base,
        added)
}

# Reason codes of the host library's missing-value loop, as screen reasons.
host_reason_names <- c("no_events", "constant", "aliased", "failed")

# Fills the rows 'cols' of the chunk result 'res' with the fits of those
# columns of x, each on the subjects where it is observed (missing =
# "omit"): counts, reasons, statistics and estimates (the chunk's dosage
# counts are made beforehand, for every column).
host_fill_missing <- function(res, cols, x, setup) {
  base <- if (setup$added) setup$base
  if (!is.null(base) && !is.double(base)) storage.mode(base) <- "double"
  f <- .Call(host_routines$qvh_screen_missing, x, cols, setup$ctx$time,
             setup$ctx$status, base, setup$added,
             setup$estimates && !is.null(res$coef), FALSE)
  if (is.null(f))
    screen_check_stats(NA_real_, setup$ctx$n,
                       if (setup$added) ncol(base) + 1L else 1L)
  res$n[cols] <- f$n
  res$events[cols] <- f$events
  why <- f$reason > 0L
  res$reason[cols[why]] <-
    screen_reasons[host_reason_names[f$reason[why]]]
  if (is.null(f$coef)) {
    res$statistic[cols] <- f$statistic
    return(res)
  }
  # With estimates the fitted candidates' reasons are settled here, as
  # screen_fill() settles them: a coefficient that may be infinite (by
  # cox_fit()'s rule, on the candidate's observed values and events) is
  # not taken as aliased.
  fitted <- which(!why)
  if (!length(fitted)) return(res)
  g <- lapply(f[c("statistic", "coef", "se", "iterations", "converged",
                  "aliased", "step", "step_gain")], `[`, fitted)
  infinite <- screen_separated(g, x, f$events[fitted], cols[fitted])
  fit <- list(statistic = g$statistic, coef = g$coef, se = g$se,
              iterations = g$iterations, converged = g$converged,
              aliased = g$aliased & !infinite, infinite = infinite)
  screen_fill(res, cols[fitted], fit, x)
}
