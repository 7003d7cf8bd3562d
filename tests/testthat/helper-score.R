# A plain-R reference for the score screen's statistic, written from the
# definitions with loops over the event times; it shares no code with the
# package.
#
#   ref_score(time, status, g, z = NULL, beta = numeric(0))
#       the candidate g's score U, effective information I_eff and
#       z = U / sqrt(I_eff) at (beta, 0) for the model of the covariates
#       z (n x p, or NULL) plus g, Efron's ties, unit weights, one stratum.
#       For every event time t with d events, risk set R = {time >= t}
#       and events E, with r = exp(z beta), x = (z, g):
#         S0 = sum_R r, S1 = sum_R r x, S2 = sum_R r x x',
#         E0, E1, E2 the same over E; for k = 0 .. d - 1, f = k / d,
#         D = S0 - f E0, m = (S1 - f E1) / D;
#         score += sum_E x - sum_k m;  info += sum_k (S2 - f E2) / D - m m'.
#       I_eff = I_gg - I_gz solve(I_zz) I_zg.
#   ref_base_beta(time, status, z)
#       the base model's coefficients by Newton's method on the same sums,
#       to convergence at machine precision.

ref_efron_sums <- function(time, status, x, beta_full) {
  q <- ncol(x)
  eta <- drop(x %*% beta_full)
  r <- exp(eta)
  score <- numeric(q)
  info <- matrix(0, q, q)
  for (t in sort(unique(time[status == 1]))) {
    at_risk <- time >= t
    dead <- time == t & status == 1
    d <- sum(dead)
    s0 <- 0; s1 <- numeric(q); s2 <- matrix(0, q, q)
    for (i in which(at_risk)) {
      s0 <- s0 + r[i]
      s1 <- s1 + r[i] * x[i, ]
      s2 <- s2 + r[i] * tcrossprod(x[i, ])
    }
    e0 <- 0; e1 <- numeric(q); e2 <- matrix(0, q, q)
    for (i in which(dead)) {
      e0 <- e0 + r[i]
      e1 <- e1 + r[i] * x[i, ]
      e2 <- e2 + r[i] * tcrossprod(x[i, ])
      score <- score + x[i, ]
    }
    for (k in seq_len(d) - 1) {
      f <- k / d
      den <- s0 - f * e0
      m <- (s1 - f * e1) / den
      score <- score - m
      info <- info + (s2 - f * e2) / den - tcrossprod(m)
    }
  }
  list(score = score, info = info)
}

ref_score <- function(time, status, g, z = NULL, beta = numeric(0)) {
  n <- length(time)
  z <- if (is.null(z)) matrix(0, n, 0) else as.matrix(z)
  p <- ncol(z)
  # The statistic does not change with a shift of g; the sums are taken
  # for the centred candidate, whose squares lose no digits to its mean.
  g <- g - mean(g)
  s <- ref_efron_sums(time, status, cbind(z, g), c(beta, 0))
  u <- s$score[p + 1]
  info <- s$info[p + 1, p + 1]
  if (p) {
    igz <- s$info[p + 1, seq_len(p)]
    info <- info - drop(igz %*% solve(s$info[seq_len(p), seq_len(p)], igz))
  }
  list(u = u, info = info, z = u / sqrt(info))
}

ref_base_beta <- function(time, status, z) {
  z <- as.matrix(z)
  beta <- numeric(ncol(z))
  for (it in 1:50) {
    s <- ref_efron_sums(time, status, z, beta)
    step <- solve(s$info, s$score)
    beta <- beta + step
    if (max(abs(step)) < 1e-15 * max(1, abs(beta))) break
  }
  beta
}

#   ref_martingale(time, status, z = NULL, beta = numeric(0))
#       martingale residuals delta_i - r_i Lambda_i, with Lambda_i the sum
#       over event times t <= time_i of sum_k 1/D_k, an event at t itself
#       seeing sum_k (1 - k/d)/D_k.
#   ref_spa_p(z, g, zb, m)
#       the two-sided saddlepoint p-value of a score statistic z for the
#       candidate g (base covariates zb or NULL, residuals m), with the
#       exact cumulant generating function and uniroot().
ref_martingale <- function(time, status, z = NULL, beta = numeric(0)) {
  n <- length(time)
  r <- if (length(beta)) exp(drop(as.matrix(z) %*% beta)) else rep(1, n)
  lambda <- numeric(n)
  for (t in sort(unique(time[status == 1]))) {
    dead <- time == t & status == 1
    d <- sum(dead)
    s0 <- sum(r[time >= t])
    e0 <- sum(r[dead])
    for (k in seq_len(d) - 1) {
      den <- s0 - k / d * e0
      later <- time > t | (time == t & !dead)
      lambda[later] <- lambda[later] + 1 / den
      lambda[dead] <- lambda[dead] + (1 - k / d) / den
    }
  }
  status - r * lambda
}

ref_spa_p <- function(z, g, zb, m) {
  mc <- m - mean(m)
  x <- if (is.null(zb)) matrix(1, length(g), 1) else cbind(1, zb)
  gt <- residuals(lm.fit(x, g))
  tilt <- function(u) {
    e <- u * mc
    exp(e - max(e))
  }
  k0 <- function(u) max(u * mc) + log(mean(tilt(u)))
  k0d <- function(u) sum(mc * tilt(u)) / sum(tilt(u))
  k0dd <- function(u) {
    w <- tilt(u) / sum(tilt(u))
    sum(w * (mc - sum(w * mc))^2)
  }
  tail <- function(s, gt) {
    kd <- function(t) sum(gt * vapply(t * gt, k0d, 0))
    # Beyond the largest value the score can take the tail is empty.
    if (s >= sum(gt[gt > 0]) * max(mc) + sum(gt[gt < 0]) * min(mc))
      return(0)
    hi <- 1
    while (kd(hi) < s) hi <- 2 * hi
    th <- uniroot(function(t) kd(t) - s, c(0, hi), tol = 1e-14)$root
    kk <- sum(vapply(th * gt, k0, 0))
    k2 <- sum(gt^2 * vapply(th * gt, k0dd, 0))
    w <- sqrt(2 * (th * s - kk))
    v <- th * sqrt(k2)
    pnorm(w, lower.tail = FALSE) - dnorm(w) * (1 / w - 1 / v)
  }
  s <- abs(z) * sqrt(sum(gt^2) * mean(mc^2))
  tail(s, gt) + tail(s, -gt)
}
