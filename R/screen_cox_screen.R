# Likelihood-ratio screen of candidate covariates: cox_screen().
#
# Every candidate is fitted either alone or added to a fixed set of base
# covariates, and gets one likelihood-ratio statistic and, by default, its
# effect estimate from the same fit. The compiled fits need the subjects in
# non-decreasing time order and validate nothing, so the data are checked
# and sorted here; the candidates are read and screened one chunk of
# columns at a time (R/screen_plan.R, R/screen_chunk.R), on one of the
# backends of R/screen_backends.R, from any source (R/screen_sources.R).

cox_screen <- function(candidates, time, status, base = NULL,
                       mode = if (is.null(base)) "alone" else "added",
                       cores = 1L, cl = NULL, chunk_size = NULL,
                       progress = interactive(), p_adjust = "BH",
                       estimates = TRUE, conf_level = 0.95,
                       missing = c("omit", "mean", "na"), ids = NULL,
                       n_candidates = NULL, names = NULL, out_file = NULL,
                       entry = NULL, strata = NULL,
                       test = c("lr", "score"), refine = 1e-3,
                       min_maf = NULL, min_mac = NULL, max_missing = NULL,
                       min_info = NULL) {
  opts <- check_screen_options(mode, base, cores, cl, chunk_size, progress,
                               p_adjust, estimates, missing[1L], conf_level,
                               out_file, test[1L], refine)
  src <- screen_source(candidates, n_candidates, names)
  opts$filters <- check_screen_filters(min_maf, min_mac, max_missing,
                                       min_info, screen_source_is_dosage(src),
                                       opts)
  added <- opts$mode == "added"
  if (!added && !is.null(base))
    qv_warn("'base' is ignored in mode \"alone\"", argument = "base",
            class = "quolvin64_ignored_argument")
  setup <- screen_setup(src, time, status, base, ids, added, opts, entry,
                        strata)
  # A reader function must return one row per subject.
  if (is.na(src$n_rows)) src$n_rows <- setup$ctx$n
  plan <- screen_plan(setup$ctx$n, src$n_cand, opts$chunk_size)
  cols <- c(screen_results_init(src$n_cand, setup),
            list(p_value = rep(NA_real_, src$n_cand),
                 log10_p = rep(NA_real_, src$n_cand)))
  base_ok <- !added || screen_check_base(setup)
  if (base_ok && opts$test == "score")
    setup$score <- screen_score_setup(setup$ctx, setup$base, added)
  if (!base_ok) cols$reason[] <- screen_reasons[["base"]]
  cols <- screen_execute(if (base_ok) plan else list(), src, setup, opts,
                         cols)
  screen_warn(cols, src$names)
  screen_result(cols, src, setup, opts)
}

# The checked, sorted data of the screen. Without 'ids' the candidates'
# rows are the subjects, so they set the number of subjects (unless the
# source only tells its rows when it is read); with 'ids' the subjects are
# matched to the source's row identifiers and 'time' sets their number.
screen_setup <- function(src, time, status, base, ids, added, opts,
                         entry = NULL, strata = NULL) {
  if (is.null(ids) && !is.na(src$n_rows)) {
    n <- src$n_rows
    ref <- paste0("'candidates' has ", n, " rows, one per subject")
  } else {
    n <- length(time)
    ref <- paste0("'time' has ", n, " elements, one per subject")
  }
  if (n == 0) check_n_obs(0L)
  n <- check_n_obs(n)
  d <- check_screen_data(time, status, base, n, ref, added)
  if (!is.null(entry)) {
    check_screen_length(length(entry), "entry", "elements", n, ref)
    entry <- check_entry(entry, d$time, n)
  }
  if (!is.null(strata)) {
    check_screen_length(NROW(strata), "strata", "elements", n, ref)
    strata <- check_strata(strata, n)
  }
  rows <- if (screen_ids_are_pairs(ids))
    check_screen_fid_iid(ids, screen_source_family_rows(src), n)
  else if (!is.null(ids))
    check_screen_ids(ids, screen_source_row_ids(src), n)
  # A stable sort keeps tied subjects in their given order.
  ord <- if (is.null(strata)) order(d$time, method = "radix")
         else order(strata, d$time, method = "radix")
  sorted <- identical(ord, seq_len(n))
  src_rows <- if (!is.null(rows)) rows[ord] else if (!sorted) ord
  list(ctx = screen_fit_context(d$time[ord], d$status[ord], entry[ord],
                                strata[ord]),
       base = if (added) unname(d$base[ord, , drop = FALSE]),
       base_names = if (added) screen_names(colnames(d$base), ncol(d$base),
                                            "base"),
       added = added, estimates = opts$estimates, missing = opts$missing,
       test = opts$test, refine = opts$refine,
       dosage = screen_source_is_dosage(src), rows = src_rows,
       counted = if (screen_source_is_dosage(src)) screen_source_allele(src),
       filters = opts$filters,
       info_failed = screen_info_failed(src, opts$filters))
}

# Fits the base model once, as every chunk will, and says what went wrong
# with it. Returns FALSE when it cannot be fitted at all.
screen_check_base <- function(setup) {
  base <- setup$base
  p <- ncol(base)
  if (p == 0L) return(TRUE)
  fit <- screen_fit(setup$ctx, base, p)
  nm <- setup$base_names
  if (!all(is.finite(fit$loglik))) {
    big <- which.max(apply(abs(base), 2L, max))
    qv_warn("the base model could not be fitted: its log partial ",
            "likelihood is ", format(fit$loglik[2L]), ", since the linear ",
            "predictor overflowed or the fit diverged (base column '",
            nm[big], "' reaches ", format(max(abs(base[, big])),
                                          digits = 3L), " in magnitude); ",
            "every statistic is NA", argument = "base",
            class = "quolvin64_base_failed")
    return(FALSE)
  }
  if (!fit_converged(fit$flag, fit$max_iter, screen_max_iter,
                     screen_fit(setup$ctx, base, p,
                                screen_max_iter + 1L)$max_iter))
    qv_warn("the base model did not converge in ", screen_max_iter,
            " iterations: the statistics compare with its last iterate",
            argument = "base", class = "quolvin64_not_converged")
  aliased <- diag(matrix(fit$var, p, p)) == 0
  if (any(aliased))
    qv_warn("the base covariates are collinear: no coefficient was ",
            "estimated for ", paste0("'", nm[aliased], "'", collapse = ", "),
            argument = "base", class = "quolvin64_singular")
  TRUE
}

# Runs the chunks on the backend the caller chose, with progress, and
# collects their results (and writes them to out_file) as they arrive.
# Progress is signalled only with progress = TRUE, whether or not the
# session has loaded progressr before.
screen_execute <- function(plan, src, setup, opts, cols) {
  writer <- screen_writer(opts$out_file, plan, src, opts$conf_level)
  run <- function() {
    p <- if (opts$progress) progressr::progressor(steps = length(plan))
         else function(...) invisible()
    # The columns are filled in place: handing 'cols' to a function would
    # copy every column with every chunk, which grows with the square of
    # the number of candidates.
    seen <- new.env(parent = emptyenv())
    on_result <- function(k, value) {
      screen_relay_warnings(value$warnings, seen)
      idx <- plan[[k]]
      for (nm in names(cols)) cols[[nm]][idx] <<- value[[nm]]
      writer$add(k, value)
      p()
    }
    if (length(plan)) screen_dispatch(plan, src, setup, opts, on_result)
  }
  done <- FALSE
  on.exit(if (!done) writer$abort(NULL))
  tryCatch({
    if (opts$progress) progressr::with_progress(run(), enable = TRUE)
    else run()
  }, error = function(e) {
    done <<- TRUE
    stop(writer$abort(e))
  })
  writer$finish(cols)
  done <- TRUE
  cols
}
