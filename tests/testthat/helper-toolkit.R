# Independent references for the fitted-model toolkit, written with plain
# loops over strata, event times and subjects, straight from the
# definitions, with no shared code with the package.
#
# Functions (other test files may use them):
#   tk_data(n, seed, ...)          a small data set with ties, weights, strata
#   tk_groups(d, beta, ties)       tie groups and their Efron/Breslow terms
#   tk_cumhaz(d, beta, ties)       baseline cumulative hazard (covariates 0)
#   tk_martingale(d, beta, ties)   martingale residuals
#   tk_schoenfeld(d, beta, ties)   Schoenfeld residuals (events, row order)
#   tk_score_resid(d, beta, ties)  per-subject score contributions
#   tk_harrell(time, status, score, weights, strata)  O(n^2) pair count
#   tk_tv_loglik(theta, d, g, ties)  log partial likelihood with x and x g(t)
#   num_grad(f, x), num_hess(f, x)  central-difference derivatives
#
# 'd' is a list with time, status, x (n x p matrix), strata, weights,
# offset; a row of weight zero is ignored by every reference except that it
# still gets a martingale residual (as a new subject).

tk_data <- function(n = 24, seed = 1, p = 2, strata = TRUE, weights = TRUE) {
  set.seed(seed)
  x <- cbind(a = round(rnorm(n), 1), b = rbinom(n, 1, 0.4))[, seq_len(p),
                                                            drop = FALSE]
  list(time = sample(1:8, n, replace = TRUE),          # many ties
       status = rbinom(n, 1, 0.7),
       x = x,
       strata = if (strata) rep(c("s1", "s2"), length.out = n)
                else rep("s1", n),
       weights = if (weights) sample(c(1, 2, 0.5), n, replace = TRUE)
                 else rep(1, n),
       offset = rep(0, n))
}

# Tie groups: one entry per (stratum, event time), with the risk set, the
# events and the Efron fractions. Each entry holds the terms for
# k = 0 .. d-1: f, D and m (the expected covariate) and the mean weight.
tk_groups <- function(d, beta, ties = "efron") {
  n <- length(d$time)
  eta <- d$offset + drop(d$x %*% beta)
  r <- d$weights * exp(eta)
  out <- list()
  for (s in sort(unique(d$strata))) {
    ev_times <- sort(unique(d$time[d$strata == s & d$status == 1 &
                                     d$weights > 0]))
    for (t in ev_times) {
      R <- which(d$strata == s & d$time >= t & d$weights > 0)
      E <- which(d$strata == s & d$time == t & d$status == 1 & d$weights > 0)
      nd <- length(E)
      wbar <- mean(d$weights[E])
      terms <- lapply(seq_len(nd) - 1, function(k) {
        f <- if (ties == "efron") k / nd else 0
        a <- ifelse(seq_len(n) %in% E, 1 - f, 1)   # share of each row
        D <- sum(a[R] * r[R])
        m <- colSums(a[R] * r[R] * d$x[R, , drop = FALSE]) / D
        list(f = f, a = a, D = D, m = m)
      })
      out[[length(out) + 1L]] <- list(stratum = s, time = t, R = R, E = E,
                                      d = nd, wbar = wbar,
                                      w2 = mean(d$weights[E]^2),
                                      terms = terms)
    }
  }
  out
}

# Baseline cumulative hazard at covariates 0 (offset 0): a data frame of
# stratum, time and hazard at every event time.
tk_cumhaz <- function(d, beta, ties = "efron") {
  G <- tk_groups(d, beta, ties)
  s <- vapply(G, `[[`, "", "stratum")
  inc <- vapply(G, function(g)
    sum(vapply(g$terms, function(tm) g$wbar / tm$D, 0)), 0)
  h <- numeric(length(G))
  for (st in unique(s)) h[s == st] <- cumsum(inc[s == st])
  data.frame(stratum = s, time = vapply(G, `[[`, 0, "time"), hazard = h)
}

# Martingale residual of every row: status - exp(eta) times the hazard the
# row experienced up to its time; in each group whose risk set it is in, it
# takes w / D_k times its share a_k (1 - k/d for the group's own events).
tk_martingale <- function(d, beta, ties = "efron") {
  G <- tk_groups(d, beta, ties)
  eta <- d$offset + drop(d$x %*% beta)
  vapply(seq_along(d$time), function(i) {
    H <- 0
    for (g in G) {
      if (g$stratum != d$strata[i] || g$time > d$time[i]) next
      for (tm in g$terms) {
        share <- if (i %in% g$E) tm$a[i] else 1
        H <- H + share * g$wbar / tm$D
      }
    }
    d$status[i] - exp(eta[i]) * H
  }, 0)
}

# Schoenfeld residual of every event of positive weight, in row order:
# x_i - (1/d) sum_k m_k.
tk_schoenfeld <- function(d, beta, ties = "efron") {
  G <- tk_groups(d, beta, ties)
  rows <- which(d$status == 1 & d$weights > 0)
  out <- t(vapply(rows, function(i) {
    g <- G[[which(vapply(G, function(g) i %in% g$E, TRUE))]]
    xbar <- Reduce(`+`, lapply(g$terms, `[[`, "m")) / g$d
    d$x[i, ] - xbar
  }, numeric(ncol(d$x))))
  matrix(out, length(rows), ncol(d$x))
}

# Score contribution of every row: w_i [ status_i (x_i - xbar) -
# sum over groups at risk, k: share * w / D_k * exp(eta_i) (x_i - m_k) ].
tk_score_resid <- function(d, beta, ties = "efron") {
  G <- tk_groups(d, beta, ties)
  eta <- d$offset + drop(d$x %*% beta)
  p <- ncol(d$x)
  out <- matrix(0, length(d$time), p)
  for (i in seq_along(d$time)) {
    if (d$weights[i] == 0) next
    u <- numeric(p)
    for (g in G) {
      if (g$stratum != d$strata[i] || g$time > d$time[i]) next
      if (i %in% g$E) {
        xbar <- Reduce(`+`, lapply(g$terms, `[[`, "m")) / g$d
        u <- u + d$x[i, ] - xbar
      }
      for (tm in g$terms) {
        share <- if (i %in% g$E) tm$a[i] else 1
        u <- u - share * g$wbar / tm$D * exp(eta[i]) * (d$x[i, ] - tm$m)
      }
    }
    out[i, ] <- d$weights[i] * u
  }
  out
}

# Harrell's C by enumerating the pairs: a pair of one stratum is usable when
# the earlier time is an event; it weighs w_i w_j and scores 1 when the
# earlier row has the higher score, 1/2 on a tie of scores.
tk_harrell <- function(time, status, score, weights = NULL, strata = NULL) {
  n <- length(time)
  if (is.null(weights)) weights <- rep(1, n)
  if (is.null(strata)) strata <- rep(1, n)
  num <- den <- 0
  conc <- disc <- tied <- 0
  for (i in seq_len(n)) for (j in seq_len(n)) {
    if (strata[i] != strata[j] || !(time[i] < time[j]) || status[i] != 1)
      next
    w <- weights[i] * weights[j]
    den <- den + w
    if (score[i] > score[j]) conc <- conc + w
    else if (score[i] < score[j]) disc <- disc + w
    else tied <- tied + w
  }
  c(C = (conc + tied / 2) / den, concordant = conc, discordant = disc,
    tied = tied, usable = den)
}

# Log partial likelihood (Efron or Breslow) of the model with covariates
# x and x * g(t): theta = (beta, gamma). At an event time t every row at
# risk has covariates (x, x g(t)).
tk_tv_loglik <- function(theta, d, g, ties = "efron") {
  p <- ncol(d$x)
  beta <- theta[seq_len(p)]
  gamma <- theta[p + seq_len(p)]
  ll <- 0
  for (s in unique(d$strata)) {
    for (t in unique(d$time[d$strata == s & d$status == 1])) {
      R <- which(d$strata == s & d$time >= t & d$weights > 0)
      E <- which(d$strata == s & d$time == t & d$status == 1 & d$weights > 0)
      if (!length(E)) next
      eta <- d$offset + drop(d$x %*% beta) + g(t) * drop(d$x %*% gamma)
      r <- d$weights * exp(eta)
      nd <- length(E)
      wbar <- mean(d$weights[E])
      ll <- ll + sum(d$weights[E] * eta[E])
      for (k in seq_len(nd) - 1) {
        f <- if (ties == "efron") k / nd else 0
        ll <- ll - wbar * log(sum(r[R]) - f * sum(r[E]))
      }
    }
  }
  ll
}

num_grad <- function(f, x, h = 1e-5) {
  vapply(seq_along(x), function(i) {
    e <- replace(numeric(length(x)), i, h)
    (f(x + e) - f(x - e)) / (2 * h)
  }, 0)
}

num_hess <- function(f, x, h = 1e-4) {
  k <- length(x)
  H <- matrix(0, k, k)
  for (i in seq_len(k)) for (j in seq_len(k)) {
    ei <- replace(numeric(k), i, h)
    ej <- replace(numeric(k), j, h)
    H[i, j] <- (f(x + ei + ej) - f(x + ei - ej) - f(x - ei + ej) +
                  f(x - ei - ej)) / (4 * h^2)
  }
  H
}

# A fit of the data list 'd' held at coefficients 'beta' (no iterations),
# so that the references can be compared away from the optimum too.
tk_fit <- function(d, beta = NULL, ties = "efron", ...) {
  if (is.null(beta))
    return(cox_fit(d$x, d$time, d$status, strata = d$strata,
                   weights = d$weights, offset = d$offset, ties = ties, ...))
  cox_fit(d$x, d$time, d$status, strata = d$strata, weights = d$weights,
          offset = d$offset, ties = ties, init = beta,
          control = cox_control(max_iter = 0), ...)
}
