# One .C wrapper per compiled fitting entry, and the size of their work
# area. The package and its tests call the entries only through these.
#
# The entries validate nothing: an array shorter than its entry expects is
# written past its end. So each wrapper sizes every output and the work area
# itself, coerces the inputs to the storage the entry reads, and stops (with
# an internal error, not a user message) when the lengths disagree. The
# caller is responsible for everything else the entries assume: observations
# sorted as the entry needs them, at least one observation, at most
# max_covariates covariates, a work area that .C can pass. Each wrapper
# returns the list that .C returns, named after the entry's arguments.
#
# The entries are called through the symbols that the namespace resolves
# once at load (C_coxfit2, C_coxfitx, C_coxfitc): a call by name looks the
# symbol up again every time, which costs more than a small fit.

# Reals in the work area of one fit of p covariates on n observations,
# 2 p^2 + 3 p + 2 n, as a double so that a count beyond the integer range
# can be compared with .Machine$integer.max before any array is made.
work_length <- function(n, p) 2 * as.double(p)^2 + 3 * as.double(p) + 2 * n

as_reals <- function(v) if (is.double(v)) v else as.double(v)
as_ints <- function(v) if (is.integer(v)) v else as.integer(v)

# The covariates of a fit of p covariates on n observations, column by
# column: a matrix or a vector of n * p values, passed as they are when they
# are doubles already (.C copies them anyway; a reshaping copy here would be
# a second one). No covariates pass a placeholder of one value, which the
# entries do not read.
as_covariates <- function(x, n, p) {
  if (!is.double(x)) storage.mode(x) <- "double"
  if (p == 0 && !length(x)) return(double(1L))
  stopifnot(length(x) == as.double(n) * p || (p == 0 && length(x) == 1L))
  x
}

# Columns of a covariate matrix, or of a vector of n-value columns.
n_columns <- function(x, n) if (is.matrix(x)) ncol(x) else length(x) %/% n

# coxfit2_: the full fit.
#   max_iter     iteration limit
#   time, status, x (n x p), offset, weights, flags (stratum-end flags),
#                one element (row) per observation
#   beta         starting coefficients (p)
#   tie_method   0 Breslow, 1 Efron (any real is passed on as the multiplier)
#   conv_eps, chol_tol  the tolerances
#   fill         value the outputs and the work area are filled with before
#                the call (tests fill with NaN to see what is not written)
entry_coxfit2 <- function(max_iter, time, status, x, offset, weights, flags,
                          beta, tie_method, conv_eps, chol_tol, fill = 0) {
  n <- length(time)
  p <- length(beta)
  x <- as_covariates(x, n, p)
  work <- work_length(n, p)
  stopifnot(length(max_iter) == 1L, length(status) == n,
            length(offset) == n, length(weights) == n, length(flags) == n,
            length(tie_method) == 1L,
            length(conv_eps) == 1L, length(chol_tol) == 1L,
            work <= .Machine$integer.max)
  fill <- as.double(fill)
  .C(C_coxfit2,
     max_iter = as_ints(max_iter),
     n_obs = as.integer(n),
     n_var = as.integer(p),
     times = as_reals(time),
     status = as_ints(status),
     covariates = x,
     offsets = as_reals(offset),
     weights = as_reals(weights),
     strata = as_ints(flags),
     means = rep(fill, p),
     beta = as_reals(beta),
     score = rep(fill, p),
     var_matrix = rep(fill, as.double(p) * p),
     loglik = rep(fill, 2L),
     flag = if (is.na(fill)) NA_integer_ else 0L,
     work = rep(fill, work),
     conv_eps = as_reals(conv_eps),
     chol_tol = as_reals(chol_tol),
     score_test = as_reals(tie_method),
     NAOK = TRUE)
}

# coxfitx_: the fit with unit weights, zero offsets, one stratum and
# Efron's ties. Arguments as for entry_coxfit2().
entry_coxfitx <- function(max_iter, time, status, x, beta, conv_eps,
                          chol_tol, fill = 0) {
  n <- length(time)
  p <- length(beta)
  x <- as_covariates(x, n, p)
  work <- work_length(n, p)
  stopifnot(length(max_iter) == 1L, length(status) == n,
            length(conv_eps) == 1L,
            length(chol_tol) == 1L, work <= .Machine$integer.max)
  fill <- as.double(fill)
  .C(C_coxfitx,
     max_iter = as_ints(max_iter),
     n_obs = as.integer(n),
     n_var = as.integer(p),
     times = as_reals(time),
     status = as_ints(status),
     covariates = x,
     means = rep(fill, p),
     beta = as_reals(beta),
     score = rep(fill, p),
     var = rep(fill, as.double(p) * p),
     loglik = rep(fill, 2L),
     flag = if (is.na(fill)) NA_integer_ else 0L,
     work = rep(fill, work),
     conv_eps = as_reals(conv_eps),
     chol_tol = as_reals(chol_tol),
     NAOK = TRUE)
}

# coxfitx_ for many fits of p covariates on the same observations from
# zero coefficients, as the screen makes them: everything but the
# covariates and the limit is sized, coerced and checked once, and the
# function returned passes only those two (x, n * p doubles or a
# placeholder of one value for p = 0; limit, an integer). Each call returns
# the arrays that entry_coxfitx() would, in the same order but without
# names: the loop that makes one such call per candidate would otherwise
# pay for a names vector per call and a search of it per element read.
# coxfitx_slot gives each array's position; name_coxfitx() names them.
entry_coxfitx_repeat <- function(time, status, p, conv_eps, chol_tol) {
  n <- length(time)
  work <- work_length(n, p)
  # Made once per chunk, and once per candidate with missing values: a
  # plain test is much cheaper here than stopifnot().
  if (length(status) != n || length(conv_eps) != 1L ||
      length(chol_tol) != 1L || work > .Machine$integer.max)
    stop("entry_coxfitx_repeat: arrays of the wrong size", call. = FALSE)
  len <- max(1, as.double(n) * p)
  n <- as.integer(n)
  p <- as.integer(p)
  time <- as_reals(time)
  status <- as_ints(status)
  conv_eps <- as_reals(conv_eps)
  chol_tol <- as_reals(chol_tol)
  zero <- double(p)
  var <- double(as.double(p) * p)
  loglik <- double(2L)
  work <- double(work)
  function(x, limit) {
    if (!is.double(x) || length(x) != len || !is.integer(limit))
      stop("entry_coxfitx_repeat: covariates of the wrong size or type",
           call. = FALSE)
    .C(C_coxfitx, limit, n, p, time, status, x, zero, zero, zero, var,
       loglik, 0L, work, conv_eps, chol_tol, NAOK = TRUE)
  }
}

# coxfit2_ for many fits of p covariates on the same sorted rows from zero
# coefficients, with Efron's ties and zero offsets, as the screen makes them
# for (start, stop] data and strata: like entry_coxfitx_repeat(), with the
# rows' weights and stratum-end flags. The arrays come back in the order
# of coxfit2_'s arguments (coxfit2_slot).
entry_coxfit2_repeat <- function(time, status, weights, flags, p, conv_eps,
                                 chol_tol) {
  n <- length(time)
  work <- work_length(n, p)
  if (length(status) != n || length(weights) != n || length(flags) != n ||
      length(conv_eps) != 1L || length(chol_tol) != 1L ||
      work > .Machine$integer.max)
    stop("entry_coxfit2_repeat: arrays of the wrong size", call. = FALSE)
  len <- max(1, as.double(n) * p)
  n <- as.integer(n)
  p <- as.integer(p)
  time <- as_reals(time)
  status <- as_ints(status)
  weights <- as_reals(weights)
  flags <- as_ints(flags)
  offsets <- double(n)
  conv_eps <- as_reals(conv_eps)
  chol_tol <- as_reals(chol_tol)
  zero <- double(p)
  var <- double(as.double(p) * p)
  loglik <- double(2L)
  work <- double(work)
  structure(function(x, limit) {
    if (!is.double(x) || length(x) != len || !is.integer(limit))
      stop("entry_coxfit2_repeat: covariates of the wrong size or type",
           call. = FALSE)
    .C(C_coxfit2, limit, n, p, time, status, x, offsets, weights, flags,
       zero, zero, zero, var, loglik, 0L, work, conv_eps, chol_tol, 1,
       NAOK = TRUE)
  }, slot = coxfit2_slot)
}

# Positions of the arrays in what coxfit2_ returns through .C, under the
# names the screen reads (those of coxfitx_slot where they mean the same).
coxfit2_slot <- c(max_iter = 1L, n_obs = 2L, n_var = 3L, times = 4L,
                  status = 5L, covariates = 6L, offsets = 7L, weights = 8L,
                  strata = 9L, means = 10L, beta = 11L, score = 12L,
                  var = 13L, loglik = 14L, flag = 15L, work = 16L,
                  conv_eps = 17L, chol_tol = 18L, score_test = 19L)

# Positions of the arrays in what coxfitx_ returns through .C.
coxfitx_slot <- c(max_iter = 1L, n_obs = 2L, n_var = 3L, times = 4L,
                  status = 5L, covariates = 6L, means = 7L, beta = 8L,
                  score = 9L, var = 10L, loglik = 11L, flag = 12L,
                  work = 13L, conv_eps = 14L, chol_tol = 15L)

name_coxfitx <- function(r, slot = coxfitx_slot) {
  names(r) <- names(slot)
  r
}

# coxfitc_: the likelihood-ratio screen, with the arguments the screen's
# chunks carry.
#   time, status  n observations in non-decreasing time order
#   candidates    n x k matrix of candidate columns
#   base          n x b matrix of base covariates, or NULL for none; the
#                 entry reads it only in the added mode
#   mode          1 fits each candidate alone, any other value adds it to
#                 the base covariates
#   n_cand        candidates the entry is told about (at most ncol)
#   work_fill, stats_fill  values the work area and the statistics are
#                 filled with before the call (the entry leaves every
#                 statistic untouched when it cannot get its scratch)
#   stats_extra   statistics slots beyond n_cand, which the entry must not
#                 write
entry_coxfitc <- function(time, status, candidates, base = NULL, mode,
                          n_cand = n_columns(candidates, length(time)), work_fill = 0,
                          stats_fill = NA_real_, stats_extra = 0L) {
  n <- length(time)
  k <- n_columns(candidates, n)
  candidates <- as_covariates(candidates, n, k)
  n_base <- 0L
  base_arg <- double(1L)  # not read when there is no base block
  if (!is.null(base)) {
    n_base <- n_columns(base, n)
    base <- as_covariates(base, n, n_base)
    if (n_base > 0L) base_arg <- base
  }
  work <- work_length(n, n_base + 1L)
  stopifnot(length(status) == n, length(mode) == 1L,
            length(n_cand) == 1L, n_cand <= k,
            n_base + 1L <= max_covariates, work <= .Machine$integer.max,
            as.double(n) * k <= .Machine$integer.max)
  .C(C_coxfitc,
     n_obs = as.integer(n),
     n_cand = as.integer(n_cand),
     n_base = as.integer(n_base),
     times = as_reals(time),
     status = as_ints(status),
     candidates = candidates,
     base_covariates = base_arg,
     mode = as_ints(mode),
     work = rep(as.double(work_fill), work),
     lr_stats = rep(as.double(stats_fill), max(n_cand, 0L) + stats_extra),
     NAOK = TRUE)
}
