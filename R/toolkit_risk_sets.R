# The risk-set sums of a fitted model, computed in R from the data the fit
# keeps, and what every method of the toolkit derives from them: baseline
# hazard increments, martingale and score residuals, Schoenfeld residuals
# and per-event information.
#
# Notation (per tie group g: the events of one stratum at one time):
#   r_i = w_i exp(eta_i), with eta_i = offset_i - c_s + (x_i - means)' beta
#   and c_s the shift of stratum s (stratum_shifts());
#   S0, S1, S2 sums of r, r x, r x x' over the risk set (same stratum,
#   time >= t_g, and entry < t_g for (start, stop] data), and E0, E1, E2
#   the same sums over the group's d events;
#   w the mean weight of those events, and for k = 0 .. d - 1
#   f_k = k / d (Efron) or 0 (Breslow), D_k = S0 - f_k E0,
#   m_k = (S1 - f_k E1) / D_k.
# The covariates are centred at the fit's means, and the offsets shifted
# per stratum, as in the fit itself, so that the risks stay in range; the
# Schoenfeld residuals and score contributions depend on neither. A hazard
# h computed from these risks is exp(c_s) times the hazard at the unshifted
# offsets, so a row's cumulative hazard is exp(eta_i - c_s) h: every user
# of the terms takes the shift off the linear predictor it multiplies.

# Data the toolkit needs, stored on the fit in the user's row order (the
# rows of the model frame, including rows of weight zero).
keep_fit_data <- function(fit, x, time, status, strata, weights, offset,
                          strata_labels = NULL, rownames = NULL,
                          entry = NULL) {
  fit$x <- x
  fit$y <- if (is.null(entry)) cbind(time = time, status = status)
           else cbind(start = entry, time = time, status = status)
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

# The entry times of a fit of (start, stop] data, in the user's row order;
# NULL for right-censored data.
fit_entry <- function(fit) {
  if ("start" %in% colnames(fit$y)) fit$y[, "start"] else NULL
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

# The shift c_s that the fit takes off the offsets of each stratum s (0 for
# most), indexed by stratum code. The fit shifts the offsets of its rows of
# positive weight (shift_offsets()); the shift of a stratum is read at the
# row of its largest offset, whose shifted offset is exactly 0 when the
# stratum is shifted, so offset - c_s gives the fit's shifted offsets to
# the bit.
stratum_shifts <- function(fit) {
  shift <- double(max(fit$stratum_code, 1L))
  pos <- fit$weights > 0
  off <- fit$offset[pos]
  st <- fit$stratum_code[pos]
  moved <- off - shift_offsets(off, st)
  if (!any(moved != 0)) return(shift)
  top <- vapply(split(seq_along(off), st), function(r) r[which.max(off[r])],
                0L)
  shift[st[top]] <- moved[top]
  shift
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
# per kept row: eta (centred and shifted), group (the group of an event
# row); and shift, the stratum shifts of stratum_shifts().
risk_set_terms <- function(fit, information = FALSE) {
  shift <- stratum_shifts(fit)
  pos <- fit$weights > 0
  x <- sweep(fit$x[pos, , drop = FALSE], 2L, fit$means)
  p <- ncol(x)
  time <- fit$y[pos, "time"]
  status <- fit$y[pos, "status"]
  st <- fit$stratum_code[pos]
  w <- fit$weights[pos]
  eta <- linear_predictor(fit, fit$x[pos, , drop = FALSE],
                          fit$offset[pos] - shift[st])
  risk <- w * exp(eta)
  efron <- if (fit$ties == "efron") 1 else 0
  entry <- fit_entry(fit)
  if (!is.null(entry)) entry <- entry[pos]

  # Rows of (start, stop] data are laid out with their entry copies, which
  # take the rows out of the risk sums before they entered (fit_counting.R).
  lay <- if (is.null(entry)) list(row = seq_along(time), time = time,
                                  sign = rep(1, length(time)))
         else entry_copy_layout(entry, time, status, st)
  ord <- order(st[lay$row], lay$time, method = "radix")
  src <- lay$row[ord]
  sgn <- lay$sign[ord]
  xs <- x[src, , drop = FALSE]
  ts <- lay$time[ord]
  ss <- st[src]
  ds <- status[src] == 1L & sgn > 0
  rs <- risk[src] * sgn
  ws <- w[src]
  n <- length(ts)

  xx <- if (information && p)
    xs[, rep(seq_len(p), p), drop = FALSE] *
      xs[, rep(seq_len(p), each = p), drop = FALSE]
  else matrix(0, n, 0)
  sums <- rev_cumsum_by(cbind(rs, ws * sgn, rs * xs, rs * xx), ss)

  # The first row of each (stratum, time) run holds the risk-set sums.
  first <- c(TRUE, ss[-1L] != ss[-n] | ts[-1L] != ts[-n])
  run <- cumsum(first)
  has_event <- rowsum(as.double(ds), run)[, 1L] > 0
  start <- which(first)[has_event]
  G <- length(start)
  gid <- match(run, which(has_event))      # group of each sorted row, or NA
  ev <- which(ds)
  eg <- gid[ev]
  E <- rowsum(cbind(rs[ev], ws[ev], ws[ev]^2,
                    rs[ev] * xs[ev, , drop = FALSE],
                    rs[ev] * xx[ev, , drop = FALSE]), eg, reorder = TRUE)
  d <- tabulate(eg, G)
  wbar <- E[, 2L] / d
  w2 <- E[, 3L] / d
  if (identical(fit$layout, "risk_sets")) {
    # The fit found the copies' cancellation too large, and so are these
    # sums: they are taken over the rows at risk at each group's time.
    rl <- risk_set_layout(entry, time, status, st)
    xr <- x[rl$row, , drop = FALSE]
    xxr <- if (information && p)
      xr[, rep(seq_len(p), p), drop = FALSE] *
        xr[, rep(seq_len(p), each = p), drop = FALSE]
    else matrix(0, length(rl$row), 0)
    r <- risk[rl$row]
    sums <- matrix(0, n, ncol(sums))
    sums[start, ] <- rowsum(cbind(r, w[rl$row], r * xr, r * xxr), rl$strata,
                            reorder = TRUE)
  }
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
  row_group[src[sgn > 0]] <- gid[sgn > 0]
  row_group[status != 1L] <- NA
  out$eta <- eta
  out$row_group <- row_group
  out$kept <- pos
  out$shift <- shift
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
  entry <- fit_entry(fit)
  # A row of (start, stop] data experiences the hazard after its entry.
  ct <- if (is.null(entry)) cumulative_terms(rs, time, fit$stratum_code,
                                             member)
        else interval_terms(rs, entry, time, fit$stratum_code, member)
  eta <- linear_predictor(fit, fit$x,
                          fit$offset - rs$shift[fit$stratum_code])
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
