# Saddlepoint p-values of the score screen.
#
# |z| <= 2 takes the normal p-value 2 Phi(-|z|). Beyond, the score's null
# distribution is approximated through the empirical cumulant generating
# function of the base model's martingale residuals M (centred to mean 0):
#
#   K0(t)  = log((1/n) sum_j exp(t M_j)),
#   g~     = the candidate minus its least-squares projection on an
#            intercept and the base covariates,
#   K(t)   = sum_i K0(t g~_i),  K'(t) = sum_i g~_i K0'(t g~_i),
#            K''(t) = sum_i g~_i^2 K0''(t g~_i),
#   s      = |z| sqrt(K''(0)), the observed value on this scale, so that
#            the normal and the saddlepoint answers agree when K is
#            quadratic;
#   t^     solves K'(t^) = s;
#   w      = sign(t^) sqrt(2 (t^ s - K(t^))),  v = t^ sqrt(K''(t^)),
#   P(S > s) ~ 1 - Phi(w) - phi(w) (1/w - 1/v)      (Lugannani-Rice),
#
# and the lower tail P(S < -s) is the same formula for -g~. The two-sided
# p-value is the sum of the tails. A tail whose s lies at or beyond the
# largest value the score can take (sum_i g~_i max M over g~_i > 0 plus
# sum_i g~_i min M over g~_i < 0) is 0: K' never reaches it.
#
# K0, K0' and K0'' are computed exactly (each a sum over all subjects) on a
# grid of t from -spa_grid_max to spa_grid_max in steps of
# 1 / spa_grid_per_unit, and read between the nodes by cubic Hermite
# interpolation of each from its own derivative (K0''' is computed at the
# nodes for that purpose); beyond the grid they are computed exactly. A
# candidate with few distinct values is swept over those, with counts.
#
# A saddlepoint that cannot be found, a tail below 0 or not below 1, a
# two-sided p-value outside (0, 1) or a variance that is not positive falls
# back to the normal p-value, and the reason says so.

spa_grid_max <- 20
spa_grid_per_unit <- 16
spa_normal_z <- 2

spa_reasons <- c(
  root = "saddlepoint not found: normal p-value",
  tail = "saddlepoint tail outside (0, 1): normal p-value",
  variance = "saddlepoint variance not positive: normal p-value")

# What the saddlepoint needs of the base model: the centred residuals'
# cumulant generating function on the grid, and an orthonormal basis of the
# intercept and the base covariates z (n x p, or NULL).
spa_terms <- function(m, z = NULL) {
  n <- length(m)
  mc <- m - sum(m) / n
  nodes <- seq(-spa_grid_max, spa_grid_max, by = 1 / spa_grid_per_unit)
  k0 <- spa_cgf_nodes(mc, nodes)
  x <- if (is.null(z) || !length(z)) matrix(1, n, 1) else cbind(1, z)
  qx <- qr(x)
  basis <- qr.Q(qx)[, seq_len(qx$rank), drop = FALSE]
  c(k0, list(nodes = nodes, var0 = sum(mc * mc) / n, basis = basis,
             mc = mc, m_max = max(mc), m_min = min(mc)))
}

# K0 and its first three derivatives at each node t: with weights
# exp(t M_j) (shifted by their largest exponent), the log of their mean and
# the tilted mean, variance and third central moment.
spa_cgf_nodes <- function(mc, nodes) {
  k <- host_cgf_nodes(mc, as.double(nodes))
  list(k0 = k[, 1L], k1 = k[, 2L], k2 = k[, 3L], k3 = k[, 4L])
}

# A candidate's projected values gt as the sweeps read them: the distinct
# values with their counts when there are few (a genotype in mode "alone"
# has at most three), or every value once.
spa_values <- function(gt) {
  d <- host_distinct_values(gt, spa_few_values)
  if (is.null(d)) return(list(v = gt, c = NULL))
  list(v = d[[1L]], c = d[[2L]])
}

# At most this many distinct values are swept as values with counts.
spa_few_values <- 16L

spa_negate <- function(g) list(v = -g$v, c = g$c)

# K, K' and K'' of the candidate's values g (spa_values()) at t, by the
# compiled sweep (K itself only when derivs holds 0).
spa_cumulants <- function(t, g, tm, derivs = 1:2) {
  k <- host_spa_cumulants(g$v, g$c, t, 0L %in% derivs, tm)
  c(k = if (0L %in% derivs) k[1L] else NA_real_, k1 = k[2L], k2 = k[3L])
}

# The saddlepoint t^ > 0 of K'(t) = s, by Newton's method kept inside a
# bracket [lo, hi] (bisection when a step leaves it); NA when none is found.
spa_root <- function(s, g, tm, k2_0) {
  lo <- 0
  hi <- Inf
  t <- s / k2_0
  for (it in 1:100) {
    k <- spa_cumulants(t, g, tm)
    if (!is.finite(k[["k1"]])) return(NA_real_)
    f <- k[["k1"]] - s
    if (f < 0) lo <- t else hi <- t
    if (abs(f) <= 1e-12 * s) return(t)
    step <- if (k[["k2"]] > 0) f / k[["k2"]] else NA_real_
    nxt <- t - step
    if (is.na(nxt) || nxt <= lo || nxt >= hi)
      nxt <- if (is.finite(hi)) (lo + hi) / 2 else 2 * t
    if (abs(nxt - t) <= 1e-14 * t) return(t)
    if (nxt > 1e8 / max(abs(g$v))) return(NA_real_)
    t <- nxt
  }
  NA_real_
}

# The upper tail P(S > s) for the projected values gt, or a reason. K'
# rises towards the largest value the score can take, sum_i g~_i times the
# largest residual where g~_i > 0 and the smallest where g~_i < 0: an s at
# or beyond it has no saddlepoint and a tail of 0.
spa_tail <- function(s, g, tm, k2_0) {
  cv <- if (is.null(g$c)) g$v else g$c * g$v
  top <- sum(cv[g$v > 0]) * tm$m_max + sum(cv[g$v < 0]) * tm$m_min
  if (s >= top) return(list(p = 0, reason = NA_character_))
  t <- spa_root(s, g, tm, k2_0)
  if (is.na(t)) return(list(p = NA_real_, reason = spa_reasons[["root"]]))
  k <- spa_cumulants(t, g, tm, 0:2)
  w2 <- 2 * (t * s - k[["k"]])
  if (!is.finite(k[["k2"]]) || k[["k2"]] <= 0 || !is.finite(w2) || w2 <= 0)
    return(list(p = NA_real_, reason = spa_reasons[["variance"]]))
  w <- sqrt(w2)
  v <- t * sqrt(k[["k2"]])
  p <- pnorm(w, lower.tail = FALSE) + dnorm(w) * (1 / v - 1 / w)
  if (!is.finite(p) || p < 0 || p >= 1)
    return(list(p = NA_real_, reason = spa_reasons[["tail"]]))
  list(p = p, reason = NA_character_)
}

# Two-sided p-values of the statistics z of the columns of x (n x k,
# complete, centred or not) against the terms of spa_terms(). Returns
# list(p, reason): the normal p-value where |z| <= 2 or the saddlepoint
# fails (with the reason), NA where z is NA.
spa_p_values <- function(z, x, tm) {
  p <- 2 * pnorm(-abs(z))
  reason <- rep(NA_character_, length(z))
  far <- which(abs(z) > spa_normal_z)
  if (!length(far)) return(list(p = p, reason = reason))
  xf <- x[, far, drop = FALSE]
  gt <- xf - tm$basis %*% crossprod(tm$basis, xf)
  ss <- colSums(xf * xf)
  for (i in seq_along(far)) {
    one <- spa_two_sided(abs(z[far[i]]), gt[, i], tm, ss[i])
    if (is.na(one$reason)) p[far[i]] <- one$p
    reason[far[i]] <- one$reason
  }
  list(p = p, reason = reason)
}

# The two tails at |z| = az for the projected values gt of a candidate
# whose sum of squares is ss: a projection that leaves nothing but
# rounding of the candidate has no variance of its own.
spa_two_sided <- function(az, gt, tm, ss) {
  gg <- sum(gt * gt)
  k2_0 <- tm$var0 * gg
  if (!is.finite(k2_0) || k2_0 <= 0 || gg <= screen_chol_tol * ss)
    return(list(p = NA_real_, reason = spa_reasons[["variance"]]))
  s <- az * sqrt(k2_0)
  g <- spa_values(gt)
  up <- spa_tail(s, g, tm, k2_0)
  if (!is.na(up$reason)) return(up)
  down <- spa_tail(s, spa_negate(g), tm, k2_0)
  if (!is.na(down$reason)) return(down)
  p <- up$p + down$p
  if (p <= 0 || p >= 1) return(list(p = NA_real_, reason = spa_reasons[["tail"]]))
  list(p = p, reason = NA_character_)
}
