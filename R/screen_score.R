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
#
# With strata every risk-set sum runs within a stratum, and the sweep's
# sums start afresh at each stratum's first row. With (entry, time]
# subjects the sums run over the rows of the base fit's layout (entry
# copies with negative risks, or the risk-set strata), each reading its
# subject's candidate value; a subject's M is the sum over its rows, its
# residual over (entry, time].

# What the score statistic needs of the base model, from the sorted times
# and status of the fit's rows and the base fit: z the rows' centred
# covariates (n x p) the fit left, beta its coefficients, var the inverse
# of its information (p = 0 for mode "alone", where the risks are 1).
#
# The rows are the subjects, or those of a fit laid out for strata or
# (entry, time] subjects (screen_fit_context()): 'weights' their signs (-1
# for an entry copy), 'strata' their stratum codes, sorted (one stratum when
# NULL), and 'src' the subject of each row among n_subj (NULL: row i is
# subject i). Every sum over a risk set then runs within the row's stratum,
# a copy's negative risk cancelling its subject's before its entry, so that
# M and a of a subject's rows add up to its residual and cumulative hazard
# over (entry, time]; 'm_subj' holds those sums per subject.
score_terms <- function(time, status, z = NULL, beta = double(0),
                        var = NULL, weights = NULL, strata = NULL,
                        src = NULL, n_subj = length(time)) {
  n <- length(time)
  p <- length(beta)
  if (p) dim(z) <- c(n, p)
  r <- if (p) exp(drop(z %*% beta)) else rep(1, n)
  if (!is.null(weights)) r <- weights * r
  st <- strata
  # Runs of equal times within a stratum; the groups are the runs that hold
  # events.
  brk <- c(TRUE, time[-1L] != time[-n])
  if (!is.null(st)) brk <- brk | c(TRUE, st[-1L] != st[-n])
  run <- cumsum(brk)
  start <- which(brk)
  run_st <- if (!is.null(st)) st[start]
  d <- tabulate(run[status == 1L], length(start))
  ev <- which(d > 0)
  gs <- start[ev]
  dd <- d[ev]
  rr <- score_revcumsum(r, st)
  s0 <- rr[gs]
  e0 <- rowsum_by(r[status == 1L], run[status == 1L], ev)
  co <- score_group_coefs(s0, e0, dd)
  # Cumulative hazard of every row: the groups of its stratum up to its
  # run, less the part of its own group's Efron increment an event does not
  # see.
  alpha_run <- double(length(start))
  alpha_run[ev] <- co$alpha
  cum <- score_cumsum(alpha_run, run_st)[run]
  beta_run <- double(length(start))
  beta_run[ev] <- co$beta
  ev_row <- status == 1L
  lambda <- cum - ifelse(ev_row, beta_run[run], 0)
  a <- r * lambda
  m <- status - a
  v <- NULL
  if (p) {
    rz <- r * z
    s1z <- apply(rz, 2L, score_revcumsum, st)[gs, , drop = FALSE]
    e1z <- rowsum_by(rz[ev_row, , drop = FALSE], run[ev_row], ev)
    pz <- co$c0 * s1z - co$c1 * e1z
    qz <- co$c1 * s1z - co$c2 * e1z
    p_run <- matrix(0, length(start), p)
    p_run[ev, ] <- pz
    q_run <- matrix(0, length(start), p)
    q_run[ev, ] <- qz
    cum_p <- apply(p_run, 2L, score_cumsum, run_st)
    dim(cum_p) <- c(length(start), p)
    b <- r * (cum_p[run, , drop = FALSE] - ev_row * q_run[run, , drop = FALSE])
    v <- a * z - b
  }
  group <- rep(-1L, n)
  group[gs] <- seq_along(gs) - 1L
  m_subj <- if (is.null(src)) m else {
    ms <- double(n_subj)
    sums <- rowsum(m, src)
    ms[as.integer(rownames(sums))] <- sums
    ms
  }
  list(n = n, p = p, r = r, m = m, a = a, m_subj = m_subj,
       vt = if (p) t(v) else double(0), var_flat = if (p) as.double(var)
            else double(0),
       status = as.integer(status), group = group,
       src = if (!is.null(src)) as.integer(src - 1L),
       reset = if (!is.null(st)) as.integer(c(TRUE, st[-1L] != st[-n])),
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

# Sums of v from each element to the end of its stratum (sorted codes
# 'st'; one stratum when NULL), and from each stratum's first element to
# each element. Each stratum is summed by itself: a difference of sums
# over all the strata would leave a stratum of small risks with the
# rounding of the large ones.
score_revcumsum <- function(v, st = NULL) {
  if (is.null(st)) return(rev(cumsum(rev(v))))
  score_by_stratum(v, st, function(x) rev(cumsum(rev(x))))
}

score_cumsum <- function(v, st = NULL) {
  if (is.null(st)) return(cumsum(v))
  score_by_stratum(v, st, cumsum)
}

score_by_stratum <- function(v, st, f) {
  n <- length(v)
  first <- c(1L, which(st[-1L] != st[-n]) + 1L)
  if (length(first) == 1L) return(f(v))
  last <- c(first[-1L] - 1L, n)
  unlist(lapply(seq_along(first), function(k) f(v[first[k]:last[k]])),
         use.names = FALSE)
}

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
