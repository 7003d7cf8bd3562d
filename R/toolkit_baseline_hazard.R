# baseline_hazard(): the cumulative baseline hazard of a fit at its event
# times, by stratum.

baseline_hazard <- function(fit, centered = TRUE) {
  check_fit_object(fit, "fit")
  centered <- check_flag(centered, "centered")
  rs <- risk_set_terms(fit)
  h <- cumsum_by(rs$h, rs$stratum)[, 1L]
  # The terms of a stratum whose offsets the fit shifted give its hazard at
  # offset c_s; at offset 0 it is exp(-c_s) times that, taken on the log
  # scale so that a factor beyond the range of doubles does not overflow
  # where the product would not.
  c_s <- rs$shift[rs$stratum]
  far <- c_s != 0
  h[far] <- exp(log(h[far]) - c_s[far])
  if (!centered) h <- h * exp(-sum(fit$means * used_coef(fit)))
  out <- data.frame(time = rs$time, hazard = h)
  if (!is.null(fit$strata))
    out$strata <- factor(fit$stratum_levels[rs$stratum],
                         levels = fit$stratum_levels)
  out
}
