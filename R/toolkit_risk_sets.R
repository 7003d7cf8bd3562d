# The risk-set sums of a fitted model, computed in R from the data the fit
# keeps, and what every method of the toolkit derives from them: baseline
# hazard increments, martingale and score residuals, Schoenfeld residuals
# and per-event information.
#
# Notation (per tie group g: the events of one stratum at one time):
#   r_i = w_i exp(eta_i), with eta_i = offset_i + (x_i - means)' beta;
#   S0, S1, S2 sums of r, r x, r x x' over the risk set (same stratum,
#   time >= t_g), and E0, E1, E2 the same sums over the group's d events;
#   w the mean weight of those events, and for k = 0 .. d - 1
#   f_k = k / d (Efron) or 0 (Breslow), D_k = S0 - f_k E0,
#   m_k = (S1 - f_k E1) / D_k.
# The covariates are centred at the fit's means, as in the fit itself, so
# that the risks stay in range; the Schoenfeld residuals and score
# contributions do not depend on the centring.

# Data the toolkit needs, stored on the fit in the user's row order (the
# rows of the model frame, including rows of weight zero).
keep_fit_data <- function(fit, x, time, status, strata, weights, offset,
                          strata_labels = NULL, rownames = NULL) {
  fit$x <- x
  fit$y <- cbind(time = time, status = status)
  # The codes number the sorted distinct labels, as check_strata() makes
  # them; the levels keep that numbering.
  if (!is.null(strata_labels)) {
    lv <- levels(factor(as.vector(strata_labels)))
    fit$stratum_levels <- lv
    fit$strata <- factor(lv[strata], levels = lv)
  }
  fit$stratum_code <- as.integer(strata)
  fit$weights <- weights
  fit$offset <- offset
  fit$row_names <- rownames
  fit$linear.predictors <- linear_predictor(fit, x, offset)
  fit
}

# Coefficients as the fit uses them in the linear predictor: a coefficient
# that was not estimated counts as 0.
used_coef <- function(fit) {
  b <- fit$coefficients
  b[fit$aliased | is.na(b)] <- 0
  b
}

linear_predictor <- function(fit, x, offset, reference = "sample") {
  b <- used_coef(fit)
  if (!length(b)) return(as.double(offset))
  if (reference == "sample") x <- sweep(x, 2L, fit$means)
  as.double(offset + drop(x %*% b))
}

# Reverse cumulative sums (sum over rows i..end) of the columns of m within
# consecutive blocks 'block' of rows (rows already sorted by block).
rev_cumsum_by <- function(m, block) {
  m <- as.matrix(m)
  out <- m
  if (!ncol(m)) return(out)
  for (rows in split(seq_len(nrow(m)), block)) {
    r <- rev(rows)
    out[r, ] <- apply(m[r, , drop = FALSE], 2L, cumsum)
  }
  out
}

cumsum_by <- function(m, block) {
  m <- as.matrix(m)
  out <- m
  if (!ncol(m)) return(out)
  for (rows in split(seq_len(nrow(m)), block))
    out[rows, ] <- apply(m[rows, , drop = FALSE], 2L, cumsum)
  out
}

# The tie groups of a fit and their terms. 'information = TRUE' adds each
# group's contribution to the information matrix, as a G x p^2 matrix.
# Returns a list with, per group (sorted by stratum, then time):
#   stratum, time, d, wbar, n_risk (weights at risk), n_event (event weight)
#   h     sum_k w / D_k             (hazard increment at the means)
#   he    sum_k (1 - f_k) w / D_k   (the same as seen by the group's events)
#   hx    sum_k w m_k / D_k         (p columns)
#   hxe   sum_k (1 - f_k) w m_k / D_k
#   xbar  (1/d) sum_k m_k           (the expected covariate of an event)
#   v1    sum_k w2 / D_k^2 with w2 the mean squared event weight
#   info  optional, the group's information contribution
# and per kept row: eta (centred), group (the group of an event row).
risk_set_terms <- function(fit, information = FALSE) {
  pos <- fit$weights > 0
  x <- sweep(fit$x[pos, , drop = FALSE], 2L, fit$means)
  p <- ncol(x)
  time <- fit$y[pos, "time"]
  status <- fit$y[pos, "status"]
  st <- fit$stratum_code[pos]
  w <- fit$weights[pos]
  eta <- linear_predictor(fit, fit$x[pos, , drop = FALSE], fit$offset[pos])
  risk <- w * exp(eta)
  efron <- if (fit$ties == "efron") 1 else 0

  ord <- order(st, time, method = "radix")
  xs <- x[ord, , drop = FALSE]
  ts <- time[ord]
  ss <- st[ord]
  ds <- status[ord] == 1L
  rs <- risk[ord]
  n <- length(ts)

  xx <- if (information && p)
    xs[, rep(seq_len(p), p), drop = FALSE] *
      xs[, rep(seq_len(p), each = p), drop = FALSE]
  else matrix(0, n, 0)
  sums <- rev_cumsum_by(cbind(rs, w[ord], rs * xs, rs * xx), ss)

  # The first row of each (stratum, time) run holds the risk-set sums.
  first <- c(TRUE, ss[-1L] != ss[-n] | ts[-1L] != ts[-n])
  run <- cumsum(first)
  has_event <- rowsum(as.double(ds), run)[, 1L] > 0
  start <- which(first)[has_event]
  G <- length(start)
  gid <- match(run, which(has_event))      # group of each sorted row, or NA
  ev <- which(ds)
  eg <- gid[ev]
  E <- rowsum(cbind(rs[ev], w[ord][ev], w[ord][ev]^2,
                    rs[ev] * xs[ev, , drop = FALSE],
                    rs[ev] * xx[ev, , drop = FALSE]), eg, reorder = TRUE)
  d <- tabulate(eg, G)
  wbar <- E[, 2L] / d
  w2 <- E[, 3L] / d
  S0 <- sums[start, 1L]
  S1 <- sums[start, 2L + seq_len(p), drop = FALSE]
  E0 <- E[, 1L]
  E1 <- E[, 3L + seq_len(p), drop = FALSE]

  gk <- rep(seq_len(G), d)
  k <- sequence(d) - 1
  f <- k * efron / d[gk]
  D <- S0[gk] - f * E0[gk]
  M <- (S1[gk, , drop = FALSE] - f * E1[gk, , drop = FALSE]) / D
  a <- wbar[gk] / D
  sum_k <- function(v) rowsum(v, gk, reorder = TRUE)
  out <- list(
    stratum = ss[start], time = ts[start], d = d, wbar = wbar,
    n_risk = sums[start, 2L], n_event = E[, 2L],
    h = sum_k(a)[, 1L], he = sum_k((1 - f) * a)[, 1L],
    hx = sum_k(a * M), hxe = sum_k((1 - f) * a * M),
    xbar = sum_k(M) / d, v1 = sum_k(w2[gk] / D^2)[, 1L])
  if (information) {
    S2 <- sums[start, 2L + p + seq_len(p^2), drop = FALSE]
    E2 <- E[, 3L + p + seq_len(p^2), drop = FALSE]
    MM <- M[, rep(seq_len(p), p), drop = FALSE] *
      M[, rep(seq_len(p), each = p), drop = FALSE]
    out$info <- sum_k(wbar[gk] * ((S2[gk, , drop = FALSE] -
                                     f * E2[gk, , drop = FALSE]) / D - MM))
  }
  row_group <- integer(length(time))
  row_group[ord] <- gid
  row_group[status != 1L] <- NA
  out$eta <- eta
  out$row_group <- row_group
  out$kept <- pos
  out
}

# Cumulative terms of 'rs' (from risk_set_terms) up to each of the given
# times in the given strata: the hazard experienced and its covariate
# companion. 'member' marks rows that are events of the group at their own
# time, which see the Efron-reduced terms of that group.
cumulative_terms <- function(rs, time, stratum, member = NULL,
                             covariates = TRUE) {
  n <- length(time)
  p <- ncol(rs$hx)
  H <- cumsum_by(rs$h, rs$stratum)[, 1L]
  HX <- if (covariates) cumsum_by(rs$hx, rs$stratum) else NULL
  idx <- integer(n)
  for (s in unique(stratum[!is.na(stratum)])) {
    gi <- which(rs$stratum == s)
    ri <- which(stratum == s)
    if (!length(gi)) next
    j <- findInterval(time[ri], rs$time[gi])
    idx[ri] <- ifelse(!is.na(j) & j > 0L, gi[pmax(j, 1L)], 0L)
  }
  has <- idx > 0L
  h <- numeric(n)
  # A row without a time or a known stratum has no hazard.
  h[is.na(time) | is.na(stratum)] <- NA
  h[has] <- H[idx[has]]
  hx <- matrix(0, n, p)
  if (covariates) hx[has, ] <- HX[idx[has], , drop = FALSE]
  if (!is.null(member)) {
    m <- member & has
    h[m] <- h[m] - rs$h[idx[m]] + rs$he[idx[m]]
    if (covariates)
      hx[m, ] <- hx[m, , drop = FALSE] - rs$hx[idx[m], , drop = FALSE] +
        rs$hxe[idx[m], , drop = FALSE]
  }
  list(h = h, hx = hx, index = idx)
}

# Martingale and score contributions of every row of the fit (rows of
# weight zero included for the martingale residual, as a new subject with
# the fit's hazard; their score contribution is 0).
row_terms <- function(fit, rs = risk_set_terms(fit)) {
  n <- nrow(fit$x)
  time <- fit$y[, "time"]
  status <- fit$y[, "status"]
  member <- rep(FALSE, n)
  member[rs$kept] <- !is.na(rs$row_group)
  ct <- cumulative_terms(rs, time, fit$stratum_code, member)
  eta <- linear_predictor(fit, fit$x, fit$offset)
  e <- exp(eta)
  martingale <- status - e * ct$h
  xc <- sweep(fit$x, 2L, fit$means)
  xbar <- matrix(0, n, ncol(xc))
  g <- integer(n)
  g[rs$kept] <- ifelse(is.na(rs$row_group), 0L, rs$row_group)
  xbar[g > 0L, ] <- rs$xbar[g[g > 0L], , drop = FALSE]
  score <- fit$weights * ((status == 1L & g > 0L) * (xc - xbar) -
                            e * (xc * ct$h - ct$hx))
  colnames(score) <- colnames(fit$x)
  list(martingale = martingale, score = score, expected = e * ct$h,
       group = g)
}
