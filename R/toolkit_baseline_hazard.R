# baseline_hazard(): the cumulative baseline hazard of a fit at its event
# times, by stratum.

baseline_hazard <- function(fit, centered = TRUE) {
  check_fit_object(fit, "fit")
  centered <- check_flag(centered, "centered")
  rs <- risk_set_terms(fit)
  h <- cumsum_by(rs$h, rs$stratum)[, 1L]
  if (!centered) h <- h * exp(-sum(fit$means * used_coef(fit)))
  out <- data.frame(time = rs$time, hazard = h)
  if (!is.null(fit$strata))
    out$strata <- factor(fit$stratum_levels[rs$stratum],
                         levels = fit$stratum_levels)
  out
}
