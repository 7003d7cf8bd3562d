# Independent references for counting-process (start, stop] data, in plain
# R loops straight from the definitions, sharing no code with the package
# or with the right-censored references.
#
# Functions (other test files may use them):
#   cp_loglik(beta, start, stop, status, x, strata, weights, offset, ties)
#       log partial likelihood, score and information at 'beta'
#   cp_fit(start, stop, status, x, ...)
#       Newton-Raphson on cp_loglik() until the log likelihood stops
#       changing; list(coefficients, loglik, var)
#   cp_data(n, seed, ...)  a small (start, stop] data set with ties at entry
#       and event times, strata, weights and a subject id
#
# A row is at risk at t when start < t <= stop, in its own stratum; its event
# (status 1) happens at stop. For every stratum and every event time t, the
# d events at t have mean weight w; with r_i = weight_i exp(eta_i), S0, S1,
# S2 are the sums of r, r x, r x x' over the rows at risk at t and E0, E1, E2
# over the events; for k = 0 .. d - 1, f = k / d (Efron) or 0 (Breslow),
# D = S0 - f E0, m = (S1 - f E1) / D, and the time contributes -w log D to
# the log likelihood, -w m to the score and w ((S2 - f E2) / D - m m') to
# the information, on top of the event terms sum weight eta, sum weight x.
cp_loglik <- function(beta, start, stop, status, x, strata = NULL,
                      weights = NULL, offset = NULL, ties = "efron") {
  n <- length(stop)
  x <- unname(as.matrix(x))
  p <- ncol(x)
  if (is.null(strata)) strata <- rep(1, n)
  if (is.null(weights)) weights <- rep(1, n)
  if (is.null(offset)) offset <- rep(0, n)
  loglik <- 0
  score <- numeric(p)
  info <- matrix(0, p, p)
  for (s in unique(strata)) {
    times <- sort(unique(stop[strata == s & status == 1]))
    for (t in times) {
      at_risk <- integer(0)
      events <- integer(0)
      for (i in seq_len(n)) {
        if (strata[i] != s) next
        if (start[i] < t && t <= stop[i]) at_risk <- c(at_risk, i)
        if (stop[i] == t && status[i] == 1) events <- c(events, i)
      }
      d <- length(events)
      w <- mean(weights[events])
      S0 <- 0; S1 <- numeric(p); S2 <- matrix(0, p, p)
      for (i in at_risk) {
        eta <- offset[i] + sum(x[i, ] * beta)
        r <- weights[i] * exp(eta)
        S0 <- S0 + r
        S1 <- S1 + r * x[i, ]
        S2 <- S2 + r * outer(x[i, ], x[i, ])
      }
      E0 <- 0; E1 <- numeric(p); E2 <- matrix(0, p, p)
      for (i in events) {
        eta <- offset[i] + sum(x[i, ] * beta)
        r <- weights[i] * exp(eta)
        E0 <- E0 + r
        E1 <- E1 + r * x[i, ]
        E2 <- E2 + r * outer(x[i, ], x[i, ])
        loglik <- loglik + weights[i] * eta
        score <- score + weights[i] * x[i, ]
      }
      for (k in seq_len(d) - 1) {
        f <- if (ties == "efron") k / d else 0
        D <- S0 - f * E0
        m <- (S1 - f * E1) / D
        loglik <- loglik - w * log(D)
        score <- score - w * m
        info <- info + w * ((S2 - f * E2) / D - outer(m, m))
      }
    }
  }
  list(loglik = loglik, score = unname(score), information = unname(info))
}

# Maximum of cp_loglik() by Newton-Raphson from zero, with step-halving.
cp_fit <- function(start, stop, status, x, ..., max_iter = 50) {
  x <- as.matrix(x)
  beta <- numeric(ncol(x))
  cur <- cp_loglik(beta, start, stop, status, x, ...)
  for (it in seq_len(max_iter)) {
    step <- solve(cur$information, cur$score)
    repeat {
      nxt <- cp_loglik(beta + step, start, stop, status, x, ...)
      if (nxt$loglik >= cur$loglik - 1e-12 * abs(cur$loglik)) break
      step <- step / 2
    }
    beta <- beta + step
    done <- abs(nxt$loglik - cur$loglik) <= 1e-15 * abs(nxt$loglik) &&
      max(abs(step)) < 1e-12
    cur <- nxt
    if (done) break
  }
  list(coefficients = beta, loglik = cur$loglik,
       var = solve(cur$information))
}

# A small (start, stop] data set: each subject has one to three consecutive
# rows; times are whole numbers, so entries tie with event times of other
# rows and events tie with each other.
cp_data <- function(n_id = 20, seed = 1) {
  set.seed(seed)
  rows <- list()
  for (id in seq_len(n_id)) {
    k <- sample(1:3, 1)
    cuts <- sort(sample(0:12, k + 1))
    for (j in seq_len(k)) {
      rows[[length(rows) + 1L]] <- data.frame(
        id = id, start = cuts[j], stop = cuts[j + 1],
        status = if (j == k) rbinom(1, 1, 0.7) else 0,
        a = round(rnorm(1), 1), b = rbinom(1, 1, 0.5),
        g = if (id %% 2) "u" else "v",
        w = sample(c(0.5, 1, 2), 1))
    }
  }
  do.call(rbind, rows)
}

# Per-row hazard terms of (start, stop] data at 'beta', in loops over the
# event times and the rows at risk. For every row i: 'expected', the sum
# over the event times t of its stratum with start_i < t <= stop_i of
# exp(eta_i) w_t / D_k over k, an event at t taking its k-th term with share
# 1 - f_k; 'score', its score contribution
#   weight_i (status_i (x_i - mean_k m_k) - sum of the same terms (x_i - m_k)).
cp_row_terms <- function(beta, start, stop, status, x, strata = NULL,
                         weights = NULL, ties = "efron") {
  n <- length(stop)
  x <- unname(as.matrix(x))
  if (is.null(strata)) strata <- rep(1, n)
  if (is.null(weights)) weights <- rep(1, n)
  eta <- drop(x %*% beta)
  r <- weights * exp(eta)
  expected <- numeric(n)
  score <- matrix(0, n, ncol(x))
  for (s in unique(strata)) {
    for (t in sort(unique(stop[strata == s & status == 1]))) {
      R <- which(strata == s & start < t & stop >= t)
      E <- which(strata == s & stop == t & status == 1)
      d <- length(E)
      w <- mean(weights[E])
      xbar <- 0
      for (k in seq_len(d) - 1) {
        f <- if (ties == "efron") k / d else 0
        share <- ifelse(R %in% E, 1 - f, 1)
        D <- sum(share * r[R])
        m <- colSums(share * r[R] * x[R, , drop = FALSE]) / D
        xbar <- xbar + m / d
        for (j in seq_along(R)) {
          i <- R[j]
          h <- share[j] * exp(eta[i]) * w / D
          expected[i] <- expected[i] + h
          score[i, ] <- score[i, ] - weights[i] * h * (x[i, ] - m)
        }
      }
      for (i in E) score[i, ] <- score[i, ] + weights[i] * (x[i, ] - xbar)
    }
  }
  list(expected = expected, martingale = status - expected, score = score)
}

# Harrell's C (with its standard error as attribute "std.err") of scores
# 'lp' over the pairs of one stratum in which one row
# has an event at t and the other is at risk at t (start < t <= stop)
# without an event at t; each pair weighs the product of the rows' weights.
# An O(n^2) count.
cp_harrell <- function(start, stop, status, lp, strata = NULL,
                       weights = NULL) {
  n <- length(stop)
  if (is.null(strata)) strata <- rep(1, n)
  if (is.null(weights)) weights <- rep(1, n)
  num <- den <- 0
  a <- b <- numeric(n)
  for (i in seq_len(n)) for (j in seq_len(n)) {
    if (status[i] != 1 || strata[i] != strata[j]) next
    t <- stop[i]
    if (!(start[j] < t && stop[j] >= t)) next
    if (stop[j] == t && status[j] == 1) next
    w <- weights[i] * weights[j]
    score <- if (lp[i] > lp[j]) 1 else if (lp[i] == lp[j]) 0.5 else 0
    den <- den + w
    num <- num + w * score
    a[i] <- a[i] + weights[j] * score
    a[j] <- a[j] + weights[i] * score
    b[i] <- b[i] + weights[j]
    b[j] <- b[j] + weights[i]
  }
  C <- num / den
  # The infinitesimal-jackknife standard error, sqrt(sum w (dC/dw)^2).
  structure(C, std.err = sqrt(sum(weights * ((a - C * b) / den)^2)))
}
