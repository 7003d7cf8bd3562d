# The score statistic of the score screen (test = "score").
#
# At the base model's fit (in mode "alone": at beta = 0), with Efron's
# handling of ties and unit weights, on the subjects sorted by time:
#
#   U      = sum_i g_i M_i, with M_i the base model's martingale residuals
#            (Efron increments): the candidate's score at (beta_base, 0);
#   I_eff  = I_gg - I_gZ I_ZZ^- I_Zg, the candidate's information at
#            (beta_base, 0) after projecting out the base covariates Z;
#   z      = U / sqrt(I_eff).
#
# With a tie group h of d events, risk set sums S0_h, S1_h (of r g), the
# group's event sums E0_h, E1_h, f_k = k / d and D_hk = S0_h - f_k E0_h for
# k < d, the Efron information is
#
#   I_gg = sum_h sum_k [(S2_h - f_k E2_h) / D_hk - m_hk^2],
#   m_hk = (S1_h - f_k E1_h) / D_hk,
#
# and likewise for I_gZ. Everything that depends on the base model alone is
# computed once per screen (score_terms()); per candidate it leaves
#
#   U        = g' M,
#   I_gZ     = g' V,                    V = a Z - B  (n x p),
#   I_gg     = (g^2)' a - sum_h [c0_h S1_h^2 - 2 c1_h S1_h E1_h + c2_h E1_h^2],
#
# with a_i = r_i Lambda_i = delta_i - M_i (the base model's cumulative
# hazard at the subject's time, Efron-weighted for events), c0 = sum_k 1/D^2,
# c1 = sum_k f/D^2, c2 = sum_k f^2/D^2, and B_i = r_i (sum over the groups
# at or before t_i of P_h, minus delta_i Q_h(i)) with P_h = c0 S1Z_h -
# c1 E1Z_h and Q_h = c1 S1Z_h - c2 E1Z_h. That is O(n (p + 2)) per
# candidate, with U and I_gZ of a chunk as matrix products, and no exp per
# candidate. The candidates are centred first: U and I_eff do not change
# (the martingale residuals sum to 0), and the sums of squares lose no
# digits to a large mean.

# What the score statistic needs of the base model, from the subjects'
# sorted times and status and the base fit: z the n x p centred covariates
# the fit left, beta its coefficients, var the inverse of its information
# (p = 0 for mode "alone", where the risks are 1).
score_terms <- function(time, status, z = NULL, beta = double(0),
                        var = NULL) {
  n <- length(time)
  p <- length(beta)
  if (p) dim(z) <- c(n, p)
  r <- if (p) exp(drop(z %*% beta)) else rep(1, n)
  # Runs of equal times; the groups are the runs that hold events.
  run <- cumsum(c(TRUE, time[-1L] != time[-n]))
  start <- which(c(TRUE, run[-1L] != run[-n]))
  d <- tabulate(run[status == 1L], length(start))
  ev <- which(d > 0)
  gs <- start[ev]
  dd <- d[ev]
  rr <- score_revcumsum(r)
  s0 <- rr[gs]
  e0 <- rowsum_by(r[status == 1L], run[status == 1L], ev)
  co <- score_group_coefs(s0, e0, dd)
  # Cumulative hazard of every subject: the groups up to its run, less
  # the part of its own group's Efron increment an event does not see.
  alpha_run <- double(length(start))
  alpha_run[ev] <- co$alpha
  cum <- cumsum(alpha_run)[run]
  beta_run <- double(length(start))
  beta_run[ev] <- co$beta
  ev_row <- status == 1L
  lambda <- cum - ifelse(ev_row, beta_run[run], 0)
  a <- r * lambda
  m <- status - a
  v <- NULL
  if (p) {
    rz <- r * z
    s1z <- apply(rz, 2L, score_revcumsum)[gs, , drop = FALSE]
    e1z <- rowsum_by(rz[ev_row, , drop = FALSE], run[ev_row], ev)
    pz <- co$c0 * s1z - co$c1 * e1z
    qz <- co$c1 * s1z - co$c2 * e1z
    p_run <- matrix(0, length(start), p)
    p_run[ev, ] <- pz
    q_run <- matrix(0, length(start), p)
    q_run[ev, ] <- qz
    cum_p <- apply(p_run, 2L, cumsum)
    dim(cum_p) <- c(length(start), p)
    b <- r * (cum_p[run, , drop = FALSE] - ev_row * q_run[run, , drop = FALSE])
    v <- a * z - b
  }
  group <- rep(-1L, n)
  group[gs] <- seq_along(gs) - 1L
  list(n = n, p = p, r = r, m = m, a = a,
       vt = if (p) t(v) else double(0), var_flat = if (p) as.double(var)
            else double(0),
       status = as.integer(status), group = group,
       c0 = co$c0, c1 = co$c1, c2 = co$c2)
}

# Sums over each tie group of d events with risk set sum s0 and event sum
# e0: alpha = sum_k 1/D_k, beta = sum_k f_k/D_k, c0 = sum_k 1/D_k^2,
# c1 = sum_k f_k/D_k^2, c2 = sum_k f_k^2/D_k^2, with f_k = k/d and
# D_k = s0 - f_k e0, k = 0 .. d - 1.
score_group_coefs <- function(s0, e0, d) {
  g <- rep(seq_along(d), d)
  k <- sequence(d) - 1
  f <- k / d[g]
  den <- s0[g] - f * e0[g]
  sums <- function(v) as.vector(rowsum(v, g, reorder = TRUE))
  list(alpha = sums(1 / den), beta = sums(f / den),
       c0 = sums(1 / den^2), c1 = sums(f / den^2), c2 = sums(f^2 / den^2))
}

# Sums of v (a vector or the rows of a matrix) by 'key', in the order of
# the keys 'keys' (every key present).
rowsum_by <- function(v, key, keys) {
  s <- rowsum(v, key, reorder = TRUE)
  s[match(keys, as.integer(rownames(s))), , drop = !is.matrix(v)]
}

score_revcumsum <- function(v) rev(cumsum(rev(v)))

# Score statistics of the columns of x (n x k, in the subjects' sorted
# order) from the terms of the base model, by the compiled kernel.
# Returns list(u, info, z, ss, sum): the score, the effective information,
# the statistic (NA where the information is not positive against the
# candidate's own sum of squares ss, weighted by a), ss and the column sum,
# which is not finite for a column with a missing or infinite value (whose
# other results are then meaningless).
score_chunk <- function(x, terms) {
  if (!is.double(x)) storage.mode(x) <- "double"
  s <- host_score_chunk(x, terms)
  u <- s[1L, ]
  info <- s[2L, ]
  ss <- s[3L, ]
  ok <- is.finite(u) & is.finite(info) & info > screen_chol_tol * ss
  z <- rep(NA_real_, ncol(x))
  z[ok] <- u[ok] / sqrt(info[ok])
  list(u = u, info = info, z = z, ss = ss, sum = s[4L, ])
}
