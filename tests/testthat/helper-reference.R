# Independent references for the Cox fit, written in plain R for clarity
# rather than speed, and a thin wrapper around the compiled fit entry.
#
# Functions (names are stable; other test files may use them):
#
#   ref_coxph_loglik(beta, time, status, x, strata, weights, offset, ties)
#       log partial likelihood, score and information at `beta`, summed
#       directly over the tie groups of every stratum. For the likelihood
#       of a given linear predictor eta, pass x = NULL, beta = numeric(0)
#       and offset = eta.
#   ref_loglik(...)
#       the log partial likelihood of ref_coxph_loglik(...) alone.
#   stratum_flags(strata)
#       stratum labels -> the library's stratum-end flags.
#   call_coxfit2(time, status, x, ...)
#       sizes every array, calls coxfit2_ through .C and returns the result.
#   sequential_mean(v)
#       mean of v accumulated left to right in doubles, as the fit centres.

# Log partial likelihood of a Cox model with its first and second
# derivatives, straight from the definitions.
#
#   beta     coefficients (length ncol(x))
#   time     observation times
#   status   1 event, 0 censored
#   x        n x p covariate matrix (NULL or 0 columns for no covariates)
#   strata   stratum label of each observation (NULL: one stratum)
#   weights  case weights (NULL: all 1)
#   offset   fixed term of the linear predictor (NULL: all 0)
#   ties     "efron" or "breslow"
#
# For every stratum s and every time t at which s has events, the tie group
# is the d events of s at t, with mean case weight w; the risk set is every
# observation of s with time >= t. With risk_i = weight_i * exp(eta_i),
# S0, S1, S2 are the sums of risk, risk * x and risk * x x' over the risk
# set and E0, E1, E2 the same sums over the group's events. For
# k = 0 .. d - 1, f = k / d (Efron) or 0 (Breslow), D = S0 - f E0 and
# m = (S1 - f E1) / D; the group contributes
#   loglik      - w log D
#   score       - w m
#   information + w [ (S2 - f E2) / D - m m' ]
# on top of the event terms  sum weight * eta  and  sum weight * x.
#
# The risk set is taken by time, so the result does not depend on the row
# order; it equals what the compiled fit computes when the rows are sorted
# by stratum and then by ascending time. Returns
# list(loglik = <number>, score = <p-vector>, information = <p x p matrix>).
ref_coxph_loglik <- function(beta, time, status, x, strata = NULL,
                             weights = NULL, offset = NULL,
                             ties = c("efron", "breslow")) {
  ties <- match.arg(ties)
  n <- length(time)
  x <- if (is.null(x)) matrix(0, n, 0) else as.matrix(x)
  p <- ncol(x)
  if (is.null(strata)) strata <- rep(1L, n)
  if (is.null(weights)) weights <- rep(1, n)
  if (is.null(offset)) offset <- rep(0, n)
  stopifnot(length(beta) == p, nrow(x) == n, length(status) == n,
            length(strata) == n, length(weights) == n, length(offset) == n)

  eta <- offset + drop(x %*% beta)
  risk <- weights * exp(eta)
  event <- status == 1

  # The event terms.
  loglik <- sum(weights[event] * eta[event])
  score <- colSums(weights[event] * x[event, , drop = FALSE])
  information <- matrix(0, p, p)

  # risk-weighted sums over a subset of the rows
  sums <- function(rows) {
    xr <- x[rows, , drop = FALSE]
    r <- risk[rows]
    list(s0 = sum(r), s1 = colSums(r * xr), s2 = crossprod(xr, r * xr))
  }

  for (s in unique(strata)) {
    in_stratum <- strata == s
    for (t in sort(unique(time[in_stratum & event]))) {
      dead <- in_stratum & event & time == t
      d <- sum(dead)
      w <- mean(weights[dead])
      S <- sums(in_stratum & time >= t)
      E <- sums(dead)
      for (k in seq_len(d) - 1) {
        f <- if (ties == "efron") k / d else 0
        D <- S$s0 - f * E$s0
        m <- (S$s1 - f * E$s1) / D
        loglik <- loglik - w * log(D)
        score <- score - w * m
        information <- information + w * ((S$s2 - f * E$s2) / D - tcrossprod(m))
      }
    }
  }
  list(loglik = loglik, score = unname(score),
       information = unname(information))
}

ref_loglik <- function(...) ref_coxph_loglik(...)$loglik

# Stratum labels (one per row, each stratum on consecutive rows) to the
# library's stratum-end flags: 1 at the last row of every stratum, 0
# elsewhere.
stratum_flags <- function(strata) {
  n <- length(strata)
  as.integer(c(strata[-1] != strata[-n], TRUE))
}

# Mean accumulated left to right from 0 in doubles and divided by the count:
# the centring that the fit applies to each covariate.
sequential_mean <- function(v) {
  total <- 0
  for (value in v) total <- total + value
  total / length(v)
}

# Calls coxfit2_ through the package's wrapper with every array sized for n
# observations and p covariates, and returns the list that .C returns (named
# after the 19 arguments of the entry), with `covariates` reshaped to n x p
# and `var_matrix` to p x p.
#
#   time, status, x, weights, offset, strata, ties: as for ref_coxph_loglik
#                (strata are labels here and are turned into flags)
#   flags      the stratum-end flags themselves, passed as given
#              (overrides strata)
#   beta       starting coefficients (NULL: zeros)
#   ties       "efron", "breslow", or a number passed as the tie multiplier
#   max_iter, conv_eps, chol_tol: passed as given
#
# The work area and the output arrays go in filled with NaN (flag with NA),
# so that an output the fit fails to write, or a work slot read before it is
# written, shows up in the results. Arguments that already have the storage
# type .C needs are handed to .C as they are, so a test can check that the
# caller's objects are left alone.
call_coxfit2 <- function(time, status, x = NULL, offset = NULL,
                         weights = NULL, strata = NULL, flags = NULL,
                         beta = NULL, ties = c("efron", "breslow"),
                         max_iter = 20L, conv_eps = 1e-9,
                         chol_tol = .Machine$double.eps^0.75) {
  n <- length(time)
  if (is.null(x)) x <- matrix(0, n, 0)
  if (!is.matrix(x)) x <- as.matrix(x)
  p <- ncol(x)
  if (is.null(offset)) offset <- rep(0, n)
  if (is.null(weights)) weights <- rep(1, n)
  if (is.null(flags))
    flags <- if (is.null(strata)) integer(n) else stratum_flags(strata)
  if (is.null(beta)) beta <- rep(0, p)
  tie_method <- if (is.numeric(ties)) ties else
    c(efron = 1, breslow = 0)[[match.arg(ties)]]
  res <- quolvin64:::entry_coxfit2(max_iter, time, status, x, offset,
                                   weights, flags, beta, tie_method,
                                   conv_eps, chol_tol, fill = NaN)
  res$covariates <- matrix(res$covariates, n, p)
  res$var_matrix <- matrix(res$var_matrix, p, p)
  res
}

# A double from its IEEE bits, written as 16 hexadecimal digits.
double_from_bits <- function(hex) {
  bytes <- substring(hex, seq(1L, 15L, 2L), seq(2L, 16L, 2L))
  readBin(as.raw(strtoi(bytes, 16L)), "double", size = 8L, endian = "big")
}

# The tolerances of the screen's fits: the single-precision values of 1e-9
# and 1.818989e-12, widened to double.
screen_conv_eps <- double_from_bits("3E112E0BE0000000")
screen_chol_tol <- double_from_bits("3D7FFFFF80000000")

# coxfitx_ through the package's wrapper: by default the screen's fit, from
# zero coefficients with at most 20 iterations and the screen's tolerances.
call_coxfitx <- function(time, status, x, beta = rep(0, NCOL(x)),
                         max_iter = 20L, conv_eps = screen_conv_eps,
                         chol_tol = screen_chol_tol)
  quolvin64:::entry_coxfitx(max_iter, time, status, as.matrix(x), beta,
                            conv_eps, chol_tol)

# coxfit2_ with the defaults that coxfitx_ supplies (zero offsets, unit
# weights, one stratum, Efron's ties unless tie_method says otherwise), and
# otherwise the same arguments and output names as call_coxfitx().
call_coxfit2_defaults <- function(time, status, x, beta = rep(0, NCOL(x)),
                                  max_iter = 20L, conv_eps = screen_conv_eps,
                                  chol_tol = screen_chol_tol,
                                  tie_method = 1) {
  n <- length(time)
  res <- quolvin64:::entry_coxfit2(max_iter, time, status, as.matrix(x),
                                   double(n), rep(1, n), integer(n), beta,
                                   tie_method, conv_eps, chol_tol)
  names(res)[names(res) == "var_matrix"] <- "var"
  res
}
