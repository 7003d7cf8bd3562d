# The fits of one chunk of cox_screen(): the compiled calls, the fit
# context, the fits of complete candidates and of candidates observed on
# some subjects only, and the chunk's result columns. A chunk is screened
# by screen_run_chunk() wherever a backend (R/screen_backends.R) runs it.

# Mode codes of the compiled screen: 1 fits each candidate alone, any other
# value fits it added to the base covariates.
screen_mode_alone <- 1L
screen_mode_added <- 0L

# The screen's fits: at most 20 iterations from zero coefficients, with the
# tolerances that the compiled screen passes (the single-precision values of
# 1e-9 and 1.818989e-12, widened to double).
screen_max_iter <- 20L
screen_conv_eps <- 9.999999717180685e-10
screen_chol_tol <- 1.8189889698649875e-12

# ---------------------------------------------------------------------------
# Compiled calls. Every call of a compiled entry made by the screen is in
# this section.

# The compiled screen on one chunk: x an n x k double matrix of finite
# candidates, time non-decreasing, status 0/1 integer, base an n x n_base
# double matrix when added is TRUE. Returns the k statistics.
screen_chunk <- function(x, time, status, base, added) {
  n <- length(time)
  if (!is.double(time) || n < 1L || !is.integer(status) ||
      length(status) != n || !is.double(x) || !is.matrix(x) ||
      nrow(x) != n || !is.logical(added) || length(added) != 1L ||
      is.na(added))
    stop("screen_chunk: inconsistent chunk of candidates", call. = FALSE)
  n_base <- 0L
  if (added) {
    if (!is.double(base) || !is.matrix(base) || nrow(base) != n)
      stop("screen_chunk: inconsistent base covariates", call. = FALSE)
    n_base <- ncol(base)
  }
  n_cand <- ncol(x)
  q <- n_base + 1
  if (q > max_covariates || work_length(n, q) > .Machine$integer.max ||
      as.double(n) * n_cand > .Machine$integer.max)
    stop("screen_chunk: chunk too large for one compiled call", call. = FALSE)
  if (n_cand == 0L) return(double(0L))
  # coxfitc_ on the chunk itself, through the host library (R/host_screen.R):
  # the entry never writes its candidates, so .C's two copies of the chunk
  # are not needed.
  host_screen_stats(x, time, status, if (added) base)
}

# The compiled screen leaves every statistic untouched (NA) when it cannot
# obtain its scratch storage: such a chunk must not pass as a chunk of
# missing values.
screen_check_stats <- function(stat, n, q) {
  if (length(stat) && all(is.na(stat) & !is.nan(stat))) {
    mb <- 8 * (q + n + n * q + q * q + 2 * q) / 2^20
    qv_stop("cox_screen ran out of memory for its work storage: the ",
            "compiled screen could not obtain its scratch arrays (about ",
            format(signif(mb, 3)), " MB for ", n, " observations and ", q,
            " covariates per fit); free some memory or use a smaller ",
            "'chunk_size'")
  }
  stat
}

# The subjects of the screen's fits, sorted by time.
screen_fit_context <- function(time, status) {
  n <- length(time)
  if (!is.double(time) || !is.integer(status) || length(status) != n ||
      n < 1L)
    stop("screen_fit_context: bad time or status", call. = FALSE)
  list(n = as.integer(n), time = time, status = status)
}

# One fit of the default fit entry on p covariates (x, n x p, sorted like
# the context), from zero coefficients with the screen's limit and
# tolerances: unit weights, zero offsets, one stratum and Efron's ties, the
# fit that the compiled screen makes of each model through the same entry.
screen_fit <- function(ctx, x, p, limit = screen_max_iter)
  name_coxfitx(screen_fitter(ctx, p)(x, as.integer(limit)))

# The fits of p covariates on the context, as a function of the covariates
# (n * p doubles) and the limit (an integer), through the shared coxfitx_
# wrapper for repeated fits: the screen makes one such function per chunk
# and model size and calls it once or twice per candidate. Its results are
# read by position (coxfitx_slot).
screen_fitter <- function(ctx, p) {
  if (p > max_covariates || p < 0L)
    stop("screen_fitter: ", p, " covariates", call. = FALSE)
  entry_coxfitx_repeat(ctx$time, ctx$status, p, screen_conv_eps,
                       screen_chol_tol)
}

# ---------------------------------------------------------------------------
# Fits of the candidates of a chunk.

# Whether the candidate's coefficient was dropped as aliased in a fit on
# the freshly centred base, for statistics of the compiled screen that come
# out 0 or not a number: a candidate whose information is 0 (a constant, or
# values so small that their products underflow) leaves the fit at 0.
screen_aliased <- function(ctx, xj, base) {
  if (is.null(base)) {
    fit <- screen_fit(ctx, xj, 1L)
    return(isTRUE(fit$var[1L] == 0))
  }
  n_base <- ncol(base)
  block <- if (n_base) screen_fit(ctx, base, n_base)$covariates else NULL
  q <- n_base + 1L
  fit <- screen_fit(ctx, c(block, xj), q)
  isTRUE(fit$var[q * q] == 0)
}

# Statistics of the screen with or without estimates for the complete
# columns of x, as a list of columns.
screen_fit_complete <- function(x, setup) {
  ctx <- setup$ctx
  base <- if (setup$added) setup$base else NULL
  k <- ncol(x)
  # The estimates loop runs in the host library (R/host_screen.R): in
  # mode "added" the base model first, then each candidate with the base
  # block as the previous fit left it centred, as the compiled screen
  # carries it; a fit that cannot tell whether it converged is made again
  # with one more iteration (fit_converged()).
  if (setup$estimates) return(host_screen_estimates(ctx, x, base))
  stat <- screen_chunk(x, ctx$time, ctx$status, setup$base, setup$added)
  screen_check_stats(stat, ctx$n, if (is.null(base)) 1L else ncol(base) + 1L)
  aliased <- logical(k)
  look <- which(is.nan(stat) | abs(stat) <= screen_aliased_stat)
  for (j in look) aliased[j] <- screen_aliased(ctx, x[, j], base)
  list(statistic = stat, aliased = aliased)
}

# Statistics below this size in magnitude are checked for an aliased
# candidate when the screen runs without estimates.
screen_aliased_stat <- 1e-8

# ---------------------------------------------------------------------------
# One chunk.

# Reasons for a candidate without a statistic.
screen_reasons <- c(
  missing = "missing values",
  infinite = "infinite values",
  aliased = "singular information matrix: no effect estimable",
  constant = "fewer than 2 distinct values",
  no_events = "no events among the subjects observed",
  failed = "fit failed numerically",
  base = "the base model could not be fitted")

# Screens one block of candidates (n subjects in the sorted order, k
# columns) and returns its columns: statistic, n, events, reason, and with
# estimates coef, se, iterations, converged, and freq for dosages.
screen_run_chunk <- function(x, setup) {
  k <- ncol(x)
  res <- screen_results_init(k, setup)
  # One compiled pass finds the columns that hold an infinite value, and
  # those that hold a missing one and no infinity.
  status <- host_column_status(x)
  res$reason[status == 2L] <- screen_reasons[["infinite"]]
  na_cols <- which(status == 1L)
  if (setup$missing == "na") res$reason[na_cols] <- screen_reasons[["missing"]]
  complete <- which(status == 0L)
  if (length(complete)) {
    xc <- if (length(complete) == k) x else x[, complete, drop = FALSE]
    res <- screen_fill(res, complete, screen_fit_complete(xc, setup), x)
    if (!is.null(res$freq))
      res$freq[complete] <- colSums(xc) / (2 * nrow(x))
  }
  # Candidates with missing values are fitted one by one on the subjects
  # where each is observed (the base model refitted on them), in the host
  # library: R/host_screen.R.
  if (setup$missing == "omit" && length(na_cols))
    res <- host_fill_missing(res, na_cols, x, setup)
  # Columns that the source could not read as values (a BGEN variant that
  # is not biallelic and diploid reads as NA) keep the source's reason.
  why <- attr(x, "reasons")
  if (!is.null(why)) res <- screen_source_reasons(res, why)
  res
}

# The chunk result with the reasons 'why' (one per column, NA where the
# source has none) in place of what the fits gave.
screen_source_reasons <- function(res, why) {
  bad <- which(!is.na(why))
  res$reason[bad] <- why[bad]
  for (nm in intersect(c("statistic", "coef", "se", "freq"), names(res)))
    res[[nm]][bad] <- NA_real_
  res
}

# Copies the fits of columns 'cols' into the chunk's result; a fit whose
# candidate was aliased or whose statistic is not a number keeps an NA
# statistic with its reason.
screen_fill <- function(res, cols, fit, x) {
  for (nm in c("n", "events", "reason"))
    if (!is.null(fit[[nm]])) res[[nm]][cols] <- fit[[nm]]
  if (is.null(fit$statistic)) return(res)
  res$statistic[cols] <- fit$statistic
  if (!is.null(fit$coef) && !is.null(res$coef))
    for (nm in c("coef", "se", "iterations", "converged"))
      res[[nm]][cols] <- fit[[nm]]
  aliased <- cols[fit$aliased]
  for (j in aliased) {
    v <- x[, j]
    v <- v[!is.na(v)]
    res$reason[j] <- if (all(v == v[1L])) screen_reasons[["constant"]]
                     else screen_reasons[["aliased"]]
  }
  failed <- cols[is.nan(fit$statistic) & !fit$aliased]
  res$reason[failed] <- screen_reasons[["failed"]]
  bad <- c(aliased, failed)
  if (length(bad)) {
    res$statistic[bad] <- NA_real_
    if (!is.null(res$coef)) res$coef[bad] <- res$se[bad] <- NA_real_
  }
  res
}
