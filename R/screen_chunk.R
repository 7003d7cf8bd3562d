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

# The subjects of the screen's fits, sorted by time (by stratum, then
# time, with strata). Subjects followed over (entry, time], or in strata
# (integer codes), are fitted through coxfit2_ on rows laid out as the fit
# of cox_fit() lays them out (R/fit_counting.R): 'time', 'status',
# 'weights' and 'flags' are then those of the laid-out rows, and 'src' is
# the subject of each row (NULL when the rows are the subjects). The
# layout is chosen at zero coefficients: the risk-set strata when the entry
# copies would cancel beyond cancellation_limit. The subjects' own arrays
# stay in 'subjects', for fits on some of them.
screen_fit_context <- function(time, status, entry = NULL, strata = NULL,
                               layout = NULL) {
  n <- length(time)
  if (!is.double(time) || !is.integer(status) || length(status) != n ||
      n < 1L)
    stop("screen_fit_context: bad time or status", call. = FALSE)
  subjects <- list(time = time, status = status, entry = entry,
                   strata = strata)
  if (is.null(entry) && is.null(strata))
    return(list(n = as.integer(n), time = time, status = status,
                subjects = subjects))
  s <- if (is.null(strata)) rep(1L, n) else strata
  ratio <- if (!is.null(entry) && is.null(layout))
    fit_counting_ratio(entry, time, status, s, rep(1, n))
  lay <- if (is.null(entry))
    list(row = seq_len(n), time = time, status = status, sign = rep(1, n),
         strata = s)
  else if (is.null(layout) && ratio <= cancellation_limit)
    entry_copy_layout(entry, time, status, s)
  else {
    check_risk_set_layout(entry, time, status, s, 2L)
    ratio <- NULL
    risk_set_layout(entry, time, status, s)
  }
  o <- order(lay$strata, lay$time, method = "radix")
  src <- lay$row[o]
  st <- lay$strata[o]
  m <- length(o)
  list(n = as.integer(n), n_fit = m, time = lay$time[o],
       status = as.integer(lay$status[o]), weights = as.double(lay$sign[o]),
       flags = as.integer(c(st[-1L] != st[-m], TRUE)),
       src = if (!identical(src, seq_len(n))) src, subjects = subjects,
       ratio0 = ratio)
}

# The covariates of the subjects (n x p, as n * p values) on the rows of
# the context's fits.
screen_fit_rows <- function(ctx, x, p) {
  if (is.null(ctx$src) || p == 0L) return(x)
  as.vector(matrix(x, ctx$n, p)[ctx$src, , drop = FALSE])
}

# One fit of the default fit entry on p covariates (x, n x p, sorted like
# the context), from zero coefficients with the screen's limit and
# tolerances: unit weights, zero offsets, one stratum and Efron's ties, the
# fit that the compiled screen makes of each model through the same entry.
# A context with strata or entries fits through coxfit2_ on its rows.
screen_fit <- function(ctx, x, p, limit = screen_max_iter) {
  fit <- screen_fitter(ctx, p)
  name_coxfitx(fit(screen_fit_rows(ctx, x, p), as.integer(limit)),
               screen_slots(fit))
}

screen_slots <- function(fit) {
  slot <- attr(fit, "slot")
  if (is.null(slot)) coxfitx_slot else slot
}

# The fits of p covariates on the context, as a function of the covariates
# (n * p doubles) and the limit (an integer), through the shared coxfitx_
# wrapper for repeated fits: the screen makes one such function per chunk
# and model size and calls it once or twice per candidate. Its results are
# read by position (coxfitx_slot).
screen_fitter <- function(ctx, p) {
  if (p > max_covariates || p < 0L)
    stop("screen_fitter: ", p, " covariates", call. = FALSE)
  if (!is.null(ctx$flags))
    return(entry_coxfit2_repeat(ctx$time, ctx$status, ctx$weights,
                                ctx$flags, p, screen_conv_eps,
                                screen_chol_tol))
  entry_coxfitx_repeat(ctx$time, ctx$status, p, screen_conv_eps,
                       screen_chol_tol)
}

# ---------------------------------------------------------------------------
# Fits of the candidates of a chunk.

# Fits of the candidates in the columns of x (complete, n x k), each alone
# or added to the base, in the order of the compiled screen: in mode
# "added" the base model first, then each candidate with the base block as
# the previous fit left it centred. Returns a 7 x k matrix with rows
# statistic, coef, se, iterations, converged, aliased and infinite.
#
# A coefficient that may be infinite is found by cox_fit()'s rule
# (separation_rule()) from the candidate's next Newton step, var %*% score
# at the returned point, and the gain of the whole step.
#
# Convergence is settled by fit_converged(), with a fit of the same
# covariates with one more iteration when the first cannot tell. The loop
# body is kept lean: it runs once per candidate. A context with strata or
# entries has its candidates fitted in the host-side library's loop, on
# the context's rows.
#
# Each fit centres the base block again, which moves its last bits, so a
# candidate's bits depend on its place among the chunk's fits. 'at' (the
# score screen's refits of some of a chunk's candidates, with or without
# strata and entries) gives each column of x its place among the complete
# columns of its chunk; the block is then centred once for every place
# skipped, as those fits would have.
screen_fit_block <- function(ctx, x, base, at = NULL) {
  # A context of plain sorted subjects, every complete column of the chunk
  # in its place: the estimates loop of the host library
  # (R/host_screen.R), the same fits in the same order.
  if (is.null(ctx$flags) && is.null(at)) {
    f <- host_screen_estimates(ctx, x, base)
    infinite <- screen_separated(f, x, sum(ctx$status == 1L))
    return(rbind(f$statistic, f$coef, f$se, f$iterations, f$converged,
                 f$aliased & !infinite, infinite, deparse.level = 0))
  }
  k <- ncol(x)
  n <- if (is.null(ctx$n_fit)) ctx$n else ctx$n_fit
  n_base <- if (is.null(base)) 0L else ncol(base)
  q <- n_base + 1L
  if (!is.null(base)) {
    b <- screen_fit(ctx, if (n_base) base else double(1L), n_base)
    base_ll <- b$loglik[2L]
    block <- if (n_base) b$covariates else double(0L)
    head <- seq_len(n * n_base)
  }
  if (!is.null(ctx$flags) && !is.null(at) && n_base)
    return(screen_fit_block_places(ctx, x, base, block, base_ll, at))
  if (!is.null(ctx$flags))
    return(screen_fit_block_host(ctx, x, base, if (!is.null(base)) block,
                                 if (!is.null(base)) base_ll))
  fit <- screen_fitter(ctx, q)
  slot <- screen_slots(fit)
  limit <- screen_max_iter
  gain <- coef <- v <- step <- step_gain <- double(k)
  iter <- integer(k)
  conv <- logical(k)
  # Each fit leaves .C's copies of its arrays behind, about 3 q + 5
  # vectors of n doubles: they are collected every 'per' fits.
  per <- max(1L, as.integer(screen_garbage_bytes %/% (8 * n * (3 * q + 5))))
  s_iter <- slot[["max_iter"]]
  s_cov <- slot[["covariates"]]
  s_beta <- slot[["beta"]]
  s_var <- slot[["var"]]
  s_ll <- slot[["loglik"]]
  s_flag <- slot[["flag"]]
  s_score <- slot[["score"]]
  place <- 0L
  if (!is.null(at) && n_base) {
    centre <- screen_fitter(ctx, n_base)
    s_centred <- screen_slots(centre)[["covariates"]]
  }
  for (j in seq_len(k)) {
    if (!is.null(at) && n_base) {
      while (place < at[j] - 1L) {
        block <- centre(block, 0L)[[s_centred]]
        place <- place + 1L
      }
      place <- place + 1L
    }
    xj <- if (is.null(base)) x[, j] else c(block, x[, j])
    r <- fit(xj, limit)
    ll <- r[[s_ll]]
    gain[j] <- ll[2L] - (if (is.null(base)) ll[1L] else base_ll)
    coef[j] <- r[[s_beta]][q]
    v[j] <- r[[s_var]][q * q]
    u <- r[[s_score]]
    vu <- r[[s_var]]
    if (q == 1L) vu <- vu * u
    else {
      dim(vu) <- c(q, q)
      vu <- drop(vu %*% u)
    }
    step[j] <- vu[q]
    step_gain[j] <- sum(u * vu)
    iter[j] <- r[[s_iter]]
    conv[j] <- fit_converged(r[[s_flag]], iter[j], limit,
                             fit(xj, limit + 1L)[[s_iter]])
    if (!is.null(base)) block <- r[[s_cov]][head]
    if (j %% per == 0L) screen_collect_now()
  }
  iter[!conv] <- limit
  aliased <- !is.na(v) & v == 0
  rising <- is.finite(step_gain) &
    step_gain <= 1e-4 * sum(ctx$status == 1L)
  infinite <- separation_rule(abs(coef), coef, step, rising, aliased,
                              function(j) {
                                r <- range(x[, j])
                                r[2L] - r[1L]
                              })
  # Twice the gain, the difference formed first, as the compiled screen.
  rbind(2 * gain, coef, sqrt(v), iter, conv, aliased & !infinite, infinite,
        deparse.level = 0)
}

# Which fits of the host library's estimates loop (f, of the columns
# 'cols' of x, fitted on subjects with 'events' events, one count per fit
# or one for all) have a coefficient that may be infinite, by cox_fit()'s
# rule, as screen_fit_block() decides it; the span of a candidate is that
# of its observed values.
screen_separated <- function(f, x, events, cols = seq_len(ncol(x))) {
  rising <- is.finite(f$step_gain) & f$step_gain <= 1e-4 * events
  separation_rule(abs(f$coef), f$coef, f$step, rising, f$aliased,
                  function(j) {
                    r <- range(x[, cols[j]], na.rm = TRUE)
                    r[2L] - r[1L]
                  })
}

# screen_fit_block() for a context fitted through coxfit2_: the same fits
# in the same order, looped over in the host-side library, then the check
# of the entry copies' cancellation.
screen_fit_block_host <- function(ctx, x, base, block, base_ll) {
  if (!is.double(x)) storage.mode(x) <- "double"
  r <- host_screen_coxfit2(ctx, x, block,
                           if (is.null(base)) NA_real_ else base_ll)
  out <- r$out
  if (!is.null(ctx$ratio0))
    for (j in screen_lossy(ctx, x, base, r$beta))
      out[, j] <- screen_fit_risk_sets(ctx, x[, j], base)
  out
}

# screen_fit_block_host() for candidates at places 'at' among their chunk's
# complete columns: each fitted on the block as the fits before its place
# would have left it, centred once per place.
screen_fit_block_places <- function(ctx, x, base, block, base_ll, at) {
  centre <- screen_fitter(ctx, ncol(base))
  s_centred <- screen_slots(centre)[["covariates"]]
  place <- 0L
  out <- NULL
  for (j in seq_len(ncol(x))) {
    while (place < at[j] - 1L) {
      block <- centre(block, 0L)[[s_centred]]
      place <- place + 1L
    }
    one <- screen_fit_block_host(ctx, x[, j, drop = FALSE], base, block,
                                 base_ll)
    out <- cbind(out, one, deparse.level = 0)
    block <- centre(block, 0L)[[s_centred]]
    place <- place + 1L
  }
  out
}

# Candidates (columns of x, with coefficients B, q x k, the base's first)
# whose fit on entry copies may have lost more than cancellation_limit
# allows. The ratio at coefficients b is at most the ratio at zero times
# the spread exp(max eta - min eta) of the risks, so only candidates beyond
# that bound are measured.
screen_lossy <- function(ctx, x, base, B) {
  q <- nrow(B)
  eta <- sweep(x, 2L, B[q, ], "*")
  if (q > 1L) eta <- eta + base %*% B[-q, , drop = FALSE]
  span <- apply(eta, 2L, function(e) max(e) - min(e))
  suspect <- which(!is.finite(span) |
                     ctx$ratio0 * exp(span) > cancellation_limit)
  s <- ctx$subjects
  st <- if (is.null(s$strata)) rep(1L, ctx$n) else s$strata
  lost <- vapply(suspect, function(j) {
    e <- eta[, j]
    !all(is.finite(e)) ||
      fit_counting_ratio(s$entry, s$time, s$status, st,
                         exp(e - max(e))) > cancellation_limit
  }, TRUE)
  suspect[lost]
}

# The fit of one candidate (xj, with the base) on the risk-set strata, as
# a column of screen_fit_block(); a statistic that is not a number when
# those strata would be too large.
screen_fit_risk_sets <- function(ctx, xj, base) {
  s <- ctx$subjects
  rs <- tryCatch(screen_fit_context(s$time, s$status, s$entry, s$strata,
                                    "risk_sets"),
                 quolvin64_cancellation = function(e) NULL)
  n_base <- if (is.null(base)) 0L else ncol(base)
  q <- n_base + 1L
  if (is.null(rs)) return(c(NaN, NA, NA, screen_max_iter, 0, 0))
  xx <- c(base, xj)
  f <- screen_fit(rs, xx, q)
  ll0 <- if (is.null(base)) f$loglik[1L] else
    screen_fit(rs, if (n_base) base else double(1L), n_base)$loglik[2L]
  conv <- fit_converged(f$flag, f$max_iter, screen_max_iter,
                        screen_fit(rs, xx, q, screen_max_iter + 1L)$max_iter)
  v <- f$var[q * q]
  c(2 * (f$loglik[2L] - ll0), f$beta[q], sqrt(v),
    if (conv) f$max_iter else screen_max_iter, conv, !is.na(v) && v == 0)
}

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
# columns of x, as a list of columns; 'at' as for screen_fit_block() (in
# mode "added" the fits then go through it with or without estimates,
# since the compiled screen always starts at the first place).
screen_fit_complete <- function(x, setup, at = NULL) {
  ctx <- setup$ctx
  base <- if (setup$added) setup$base else NULL
  k <- ncol(x)
  # The compiled screen knows neither strata nor entries: such a screen
  # fits every candidate through coxfit2_, and so do the score screen's
  # refits added to a base, which start at their place in the chunk.
  if (setup$estimates || !is.null(ctx$flags) ||
      (!is.null(at) && setup$added)) {
    f <- screen_fit_block(ctx, x, base, at)
    if (!setup$estimates)
      return(list(statistic = f[1L, ], aliased = f[6L, ] == 1))
    return(list(statistic = f[1L, ], coef = f[2L, ], se = f[3L, ],
                iterations = as.integer(f[4L, ]),
                converged = as.logical(f[5L, ]), aliased = f[6L, ] == 1,
                infinite = if (nrow(f) >= 7L) f[7L, ] == 1
                           else logical(ncol(f))))
  }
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

# One candidate with missing values, fitted on the subjects where it is
# observed; in mode "added" the base model is refitted on them too.
screen_fit_observed <- function(xj, setup) {
  idx <- which(!is.na(xj))
  subj <- setup$ctx$subjects
  status <- subj$status[idx]
  v <- xj[idx]
  one <- list(n = length(idx), events = sum(status))
  reason <- if (!any(status == 1L)) screen_reasons[["no_events"]]
            else if (length(v) < 2L || all(v == v[1L]))
              screen_reasons[["constant"]]
  if (!is.null(reason)) return(c(one, reason = reason))
  sub <- setup
  sub$ctx <- screen_fit_context(subj$time[idx], status, subj$entry[idx],
                                subj$strata[idx])
  if (setup$added) sub$base <- setup$base[idx, , drop = FALSE]
  dim(v) <- c(length(v), 1L)
  c(one, screen_fit_complete(v, sub))
}

# ---------------------------------------------------------------------------
# One chunk.

# Reasons for a candidate without a statistic, or whose statistic and
# estimates cannot be trusted.
screen_reasons <- c(
  missing = "missing values",
  infinite = "infinite values",
  aliased = "singular information matrix: no effect estimable",
  constant = "fewer than 2 distinct values",
  no_events = "no events among the subjects observed",
  failed = "fit failed numerically",
  separated = paste("coefficient may be infinite: the partial likelihood",
                    "rises towards a limit (the candidate orders the events",
                    "within their risk sets), so the statistic is unreliable",
                    "and no estimate is given"),
  base = "the base model could not be fitted")

# Screens one block of candidates (n subjects in the sorted order, k
# columns, the candidates 'cols' of the screen), by likelihood ratios or by
# scores (R/screen_score_chunk.R). The result carries the p-values of its
# statistics (p_value and log10_p), computed where the chunk runs rather
# than for the whole screen in the session after the last chunk.
screen_run_chunk <- function(x, setup, cols = NULL) {
  res <- if (!identical(setup$test, "score"))
    screen_lr_run_chunk(x, setup, cols)
  else screen_score_dosage_chunk(x, setup)
  res$p_value <- pchisq(res$statistic, 1, lower.tail = FALSE)
  res$log10_p <- screen_log10_p(res$statistic)
  res
}

# The score chunk, with the counts of its columns for dosages.
screen_score_dosage_chunk <- function(x, setup) {
  res <- screen_score_run_chunk(x, setup)
  if (!setup$dosage) return(res)
  # The counts of every dosage column, scored or refined.
  sums <- colSums(x)
  counts <- screen_column_counts(x, sums, which(!is.finite(sums)))
  stats <- screen_dosage_stats(counts, nrow(x))
  for (nm in names(stats)) res[[nm]] <- stats[[nm]]
  res
}

# The likelihood-ratio chunk: returns its columns: statistic, n, events,
# reason, with estimates coef, se, iterations, converged, for dosages freq,
# mac and missing_rate, and with missing = "mean" n_imputed. Candidates
# that fail a filter keep their counts and a reason, and are not fitted.
screen_lr_run_chunk <- function(x, setup, cols = NULL) {
  k <- ncol(x)
  res <- screen_results_init(k, setup)
  # The columns that hold a missing or infinite value, found without
  # copying the block: for dosages from their column sums, which their
  # counts need anyway (a column whose sum only overflows is found too, and
  # told apart below); otherwise by the host library's scan, which adds
  # nothing (the other columns' sums are then not needed).
  if (setup$dosage) {
    sums <- colSums(x)
    odd <- which(!is.finite(sums))
  } else {
    odd <- host_nonfinite_columns(x)
    sums <- double(k)
  }
  counts <- screen_column_counts(x, sums, odd)
  # An odd column has missing values when fewer values than rows are
  # observed, and infinite ones when the sum of those observed is not
  # finite, unless that sum only overflowed.
  has_na <- counts$obs[odd] < nrow(x)
  has_inf <- !is.finite(counts$sums[odd])
  has_inf[has_inf] <- vapply(odd[has_inf], function(j)
    any(is.infinite(x[, j])), TRUE)
  res$reason[odd[has_inf]] <- screen_reasons[["infinite"]]
  if (setup$dosage) res <- screen_chunk_dosage(res, counts, nrow(x), setup,
                                               cols)
  # Every column that is not fitted below has a reason by now; those with
  # missing values left are fitted on their own with missing = "omit".
  na_cols <- odd[has_na & !has_inf]
  na_cols <- na_cols[is.na(res$reason[na_cols])]
  if (setup$missing == "na") res$reason[na_cols] <- screen_reasons[["missing"]]
  if (setup$missing == "mean") {
    none <- na_cols[counts$obs[na_cols] == 0]
    res$reason[none] <- screen_reasons[["missing"]]
    na_cols <- setdiff(na_cols, none)
    x <- screen_impute_mean(x, na_cols, counts)
    res$n_imputed[na_cols] <- as.integer(nrow(x) - counts$obs[na_cols])
  }
  if (setup$missing != "omit") na_cols <- integer(0)
  complete <- which(is.na(res$reason))
  if (length(na_cols)) complete <- setdiff(complete, na_cols)
  if (length(complete)) {
    xc <- if (length(complete) == k) x else x[, complete, drop = FALSE]
    res <- screen_fill(res, complete, screen_fit_complete(xc, setup), x)
  }
  # Candidates with missing values are fitted one by one on the subjects
  # where each is observed (the base model refitted on them): for plain
  # sorted subjects in the host library (R/host_screen.R), for subjects
  # with entry times or strata here.
  if (setup$missing == "omit" && length(na_cols)) {
    if (is.null(setup$ctx$flags)) {
      res <- host_fill_missing(res, na_cols, x, setup)
    } else {
      for (j in na_cols)
        res <- screen_fill(res, j, screen_fit_observed(x[, j], setup), x)
    }
  }
  # Columns that the source could not read as values (a BGEN variant that
  # is not biallelic and diploid reads as NA) keep the source's reason.
  why <- attr(x, "reasons")
  if (!is.null(why)) res <- screen_source_reasons(res, why)
  res
}

# The counts of a chunk's dosage columns, and the filters: a candidate that
# fails one gets its reason, no subjects and no events.
screen_chunk_dosage <- function(res, counts, n, setup, cols) {
  stats <- screen_dosage_stats(counts, n)
  res$freq <- stats$freq
  res$mac <- stats$mac
  res$missing_rate <- stats$missing_rate
  if (!length(setup$filters)) return(res)
  info_failed <- if (length(setup$info_failed))
    cols %in% setup$info_failed else logical(length(res$freq))
  why <- screen_filter_reasons(stats, setup$filters, info_failed)
  hit <- which(!is.na(why) & is.na(res$reason))
  res$reason[hit] <- why[hit]
  res$n[hit] <- NA_integer_
  res$events[hit] <- NA_integer_
  res
}

# The chunk result with the reasons 'why' (one per column, NA where the
# source has none) in place of what the fits gave.
screen_source_reasons <- function(res, why) {
  bad <- which(!is.na(why))
  res$reason[bad] <- why[bad]
  for (nm in intersect(c("statistic", "coef", "se", "freq", "mac"),
                       names(res)))
    res[[nm]][bad] <- NA_real_
  res
}

# Copies the fits of columns 'cols' into the chunk's result; a fit whose
# candidate was aliased or whose statistic is not a number keeps an NA
# statistic with its reason. A coefficient that may be infinite keeps its
# statistic, the likelihood ratio towards the limit, with its reason, and
# no estimates: its coefficient is only where the fit stopped.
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
  separated <- cols[fit$infinite %in% TRUE]
  res$reason[separated] <- screen_reasons[["separated"]]
  if (length(separated) && !is.null(res$coef))
    res$coef[separated] <- res$se[separated] <- NA_real_
  bad <- c(aliased, failed)
  if (length(bad)) {
    res$statistic[bad] <- NA_real_
    if (!is.null(res$coef)) res$coef[bad] <- res$se[bad] <- NA_real_
  }
  res
}
