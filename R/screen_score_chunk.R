# One chunk of a score screen (test = "score").
#
# Every candidate gets its score statistic score_z (R/screen_score.R) and
# its p-value score_p (saddlepoint beyond |z| = 2, R/screen_score_spa.R).
# The candidates with score_p < refine are then fitted by the chunk path of
# the likelihood-ratio screen, and their rows hold its statistic, p-value
# and estimates, with test "lr"; the others keep statistic = score_z^2 and
# p_value = score_p, with test "score" and NA estimates. refine = 1 fits
# every candidate of the chunk, exactly as test = "lr" does.

score_reasons <- c(not_refined = "not refined: score p-value above refine")

# What the score statistic and its p-values need of the base model, once
# per screen (and once per candidate with missing values, on the subjects
# where it is observed): the base model fitted as every chunk fits it.
# The saddlepoint's terms are made at once for the screen (in the main
# session, before any worker starts) and on first use for one candidate.
screen_score_setup <- function(ctx, base, added, lazy = FALSE) {
  p <- if (added) ncol(base) else 0L
  fit <- if (p) screen_fit(ctx, base, p)
  if (p && !is.null(ctx$ratio0) && score_copies_lossy(ctx, base, fit$beta)) {
    s <- ctx$subjects
    ctx <- screen_fit_context(s$time, s$status, s$entry, s$strata,
                              "risk_sets")
    fit <- screen_fit(ctx, base, p)
  }
  terms <- score_context_terms(ctx, fit, p)
  # The saddlepoint projects on the subjects' base covariates: the fit's
  # centred ones when its rows are the subjects.
  zc <- if (p) {
    if (is.null(ctx$flags) || is.null(ctx$src)) matrix(fit$covariates, ctx$n, p)
    else base
  }
  list(terms = terms, spa = spa_on_demand(terms$m_subj, zc, lazy))
}

# score_terms() on the rows of a fit context, with the base fit 'fit' of
# p covariates (NULL for p = 0).
score_context_terms <- function(ctx, fit, p) {
  if (is.null(ctx$flags)) {
    if (!p) return(score_terms(ctx$time, ctx$status))
    return(score_terms(ctx$time, ctx$status,
                       matrix(fit$covariates, ctx$n, p), fit$beta, fit$var))
  }
  m <- ctx$n_fit
  strata <- cumsum(c(1L, ctx$flags[-m]))
  z <- if (p) matrix(fit$covariates, m, p)
  score_terms(ctx$time, ctx$status, z, if (p) fit$beta else double(0),
              if (p) fit$var, weights = ctx$weights, strata = strata,
              src = ctx$src, n_subj = ctx$n)
}

# Whether the entry copies of the context cancel beyond cancellation_limit
# at the base model's risks (coefficients beta of the subjects' base).
score_copies_lossy <- function(ctx, base, beta) {
  eta <- drop(base %*% beta)
  if (!all(is.finite(eta))) return(FALSE)
  s <- ctx$subjects
  st <- if (is.null(s$strata)) rep(1L, ctx$n) else s$strata
  fit_counting_ratio(s$entry, s$time, s$status, st,
                     exp(eta - max(eta))) > cancellation_limit
}

# The saddlepoint's terms as a function that returns them, made now or on
# its first call: a candidate whose |z| stays within 2 never needs them.
spa_on_demand <- function(m, z, lazy) {
  made <- if (!lazy) spa_terms(m, z)
  function() {
    if (is.null(made)) made <<- spa_terms(m, z)
    made
  }
}

# Statistics and p-values of the complete columns of x: list(z, p, reason),
# the reason saying why z is NA or the saddlepoint fell back. 's' is the
# kernel's result for x when the caller has it already.
screen_score_complete <- function(x, sc, s = score_chunk(x, sc$terms)) {
  reason <- rep(NA_character_, ncol(x))
  for (j in which(is.na(s$z))) {
    v <- x[, j]
    reason[j] <- if (!is.finite(s$u[j]) || !is.finite(s$info[j]))
                   screen_reasons[["failed"]]
                 else if (all(v == v[1L])) screen_reasons[["constant"]]
                 else screen_reasons[["aliased"]]
  }
  far <- !is.na(s$z) & abs(s$z) > spa_normal_z
  sp <- if (any(far)) spa_p_values(s$z, x, sc$spa())
        else list(p = 2 * pnorm(-abs(s$z)), reason = reason)
  reason[!is.na(sp$reason)] <- sp$reason[!is.na(sp$reason)]
  list(z = s$z, p = sp$p, reason = reason)
}

# One candidate with missing values, on the subjects where it is observed,
# with the base model refitted on them.
screen_score_observed <- function(xj, setup) {
  idx <- which(!is.na(xj))
  status <- setup$ctx$subjects$status[idx]
  v <- xj[idx]
  one <- list(n = length(idx), events = sum(status), z = NA_real_,
              p = NA_real_)
  reason <- if (!any(status == 1L)) screen_reasons[["no_events"]]
            else if (length(v) < 2L || all(v == v[1L]))
              screen_reasons[["constant"]]
  if (!is.null(reason)) return(c(one, reason = reason))
  subj <- setup$ctx$subjects
  ctx <- screen_fit_context(subj$time[idx], status, subj$entry[idx],
                            subj$strata[idx])
  base <- if (setup$added) setup$base[idx, , drop = FALSE]
  sc <- screen_score_setup(ctx, base, setup$added, lazy = TRUE)
  dim(v) <- c(length(v), 1L)
  c(one[c("n", "events")], screen_score_complete(v, sc))
}

# Screens one block of candidates by their scores and refits those below
# 'refine'; returns the chunk's columns, those of the likelihood-ratio
# screen plus test, score_z and score_p.
screen_score_run_chunk <- function(x, setup) {
  k <- ncol(x)
  res <- screen_results_init(k, setup)
  # The kernel's column sums find the columns with a missing or infinite
  # value (or whose sum overflows), as the likelihood-ratio chunk's do.
  if (!is.double(x)) storage.mode(x) <- "double"
  s <- score_chunk(x, setup$score$terms)
  odd <- which(!is.finite(s$sum))
  has_inf <- vapply(odd, function(j) any(is.infinite(x[, j])), TRUE)
  has_na <- vapply(odd, function(j) anyNA(x[, j]), TRUE)
  res$reason[odd[has_inf]] <- screen_reasons[["infinite"]]
  na_cols <- odd[has_na & !has_inf]
  if (setup$missing == "na") res$reason[na_cols] <- screen_reasons[["missing"]]
  # A column whose sum overflows has neither: it stays complete.
  complete <- setdiff(seq_len(k), odd[has_inf | has_na])
  if (length(complete)) {
    xc <- if (length(complete) == k) x else x[, complete, drop = FALSE]
    sc <- if (length(complete) == k) s else lapply(s, `[`, complete)
    res <- screen_score_fill(res, complete,
                             screen_score_complete(xc, setup$score, sc))
    if (!is.null(res$freq))
      res$freq[complete] <- colSums(xc) / (2 * nrow(x))
  }
  if (setup$missing == "omit") {
    for (j in na_cols) {
      xj <- x[, j]
      res <- screen_score_fill(res, j, screen_score_observed(xj, setup))
      if (!is.null(res$freq))
        res$freq[j] <- sum(xj, na.rm = TRUE) / (2 * sum(!is.na(xj)))
    }
  }
  res <- screen_score_refine(res, x, setup, complete, na_cols)
  # Columns that the source could not read as values (a BGEN variant that
  # is not biallelic and diploid reads as NA) keep the source's reason.
  why <- attr(x, "reasons")
  if (!is.null(why)) res <- screen_source_reasons(res, why)
  res
}

screen_score_fill <- function(res, cols, s) {
  for (nm in c("n", "events")) if (!is.null(s[[nm]])) res[[nm]][cols] <- s[[nm]]
  res$score_z[cols] <- s$z
  res$score_p[cols] <- s$p
  res$reason[cols] <- s$reason
  res
}

# The rows below 'refine' (every row for refine = 1) get the fits of the
# likelihood-ratio chunk path; the others their score statistic.
# 'complete' and 'na_cols' are the chunk's complete columns and those with
# missing values.
screen_score_refine <- function(res, x, setup, complete, na_cols) {
  k <- ncol(x)
  ref <- if (setup$refine >= 1) seq_len(k)
         else which(!is.na(res$score_p) & res$score_p < setup$refine)
  rest <- setdiff(seq_len(k), ref)
  scored <- rest[!is.na(res$score_z[rest])]
  res$statistic[scored] <- res$score_z[scored]^2
  why <- res$reason[scored]
  res$reason[scored] <- ifelse(is.na(why), score_reasons[["not_refined"]],
                               paste0(score_reasons[["not_refined"]], "; ",
                                      why))
  res$test[] <- "score"
  if (!length(ref)) return(res)
  lr <- if (length(ref) == k) screen_lr_run_chunk(x, setup)
        else screen_score_refit(x, ref, complete, na_cols, setup)
  for (nm in setdiff(names(lr), c("test", "score_z", "score_p")))
    res[[nm]][ref] <- lr[[nm]]
  res$test[ref] <- "lr"
  res
}

# The likelihood-ratio columns of the chunk's candidates 'ref' (complete or
# with missing values), each fitted as the likelihood-ratio chunk fits it
# in its place among the chunk's complete columns, so with its bits.
screen_score_refit <- function(x, ref, complete, na_cols, setup) {
  lr <- screen_results_init(length(ref), setup)
  xr <- x[, ref, drop = FALSE]
  at <- match(ref, complete)
  done <- which(!is.na(at))
  if (length(done)) {
    xc <- xr[, done, drop = FALSE]
    lr <- screen_fill(lr, done, screen_fit_complete(xc, setup, at[done]), xr)
    if (!is.null(lr$freq)) lr$freq[done] <- colSums(xc) / (2 * nrow(x))
  }
  if (setup$missing == "omit") {
    for (i in which(ref %in% na_cols)) {
      xj <- xr[, i]
      lr <- screen_fill(lr, i, screen_fit_observed(xj, setup), xr)
      if (!is.null(lr$freq))
        lr$freq[i] <- sum(xj, na.rm = TRUE) / (2 * sum(!is.na(xj)))
    }
  }
  lr
}
