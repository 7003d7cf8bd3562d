# The results of cox_screen(): the columns that the chunks fill, the rows
# written to out_file as chunks finish, the warnings that count candidates
# without a statistic, and the "cox_screen" data frame.

# Empty result columns for k candidates: those of the whole screen, and
# those of one chunk, which fills them in.
screen_results_init <- function(k, setup) {
  k <- as.integer(k)
  cols <- list(statistic = rep(NA_real_, k), n = rep(setup$ctx$n, k),
               events = rep(sum(setup$ctx$status), k),
               reason = rep(NA_character_, k))
  if (setup$estimates)
    cols <- c(cols, list(coef = rep(NA_real_, k), se = rep(NA_real_, k),
                         iterations = rep(NA_integer_, k),
                         converged = rep(NA, k)))
  if (setup$dosage)
    cols <- c(cols, list(freq = rep(NA_real_, k), mac = rep(NA_real_, k),
                         missing_rate = rep(NA_real_, k)))
  if (identical(setup$missing, "mean")) cols$n_imputed <- integer(k)
  if (identical(setup$test, "score"))
    cols <- c(cols, list(test = rep(NA_character_, k),
                         score_z = rep(NA_real_, k),
                         score_p = rep(NA_real_, k)))
  cols
}

# The rows of candidates 'idx' (all when NULL) as a list of columns, with
# the p-values that the chunks computed (R/screen_chunk.R) and the Wald
# estimates derived from the fits (but not the adjusted p-value, which
# needs every candidate). 'src$names' gives the
# names of candidate indices; 'info' is the annotation of the same
# candidates as 'cols'. Every column is made once: a screen of millions of
# candidates builds its table without copies of it.
screen_rows_list <- function(cols, src, conf_level, idx = NULL,
                             info = NULL) {
  pick <- if (is.null(idx)) function(v) v else function(v) v[idx]
  stat <- pick(cols$statistic)
  out <- c(list(candidate = src$names(if (is.null(idx)) seq_along(stat)
                                      else idx)),
           if (!is.null(info)) lapply(info, pick),
           list(statistic = stat,
                p_value = pick(cols$p_value),
                log10_p = pick(cols$log10_p)))
  # A score screen's rows say which test their statistic is; the score
  # rows' p-value is the score's (at least 'refine', so it does not
  # underflow).
  if (!is.null(cols$test)) {
    test <- pick(cols$test)
    score_p <- pick(cols$score_p)
    scored <- !is.na(test) & test == "score"
    out$p_value[scored] <- score_p[scored]
    out$log10_p[scored] <- 0 - log10(score_p[scored])
    out <- c(out, list(test = test, score_z = pick(cols$score_z),
                       score_p = score_p))
  }
  if (!is.null(cols$coef)) {
    coef <- pick(cols$coef)
    se <- pick(cols$se)
    z <- qnorm(1 - (1 - conf_level) / 2)
    out <- c(out, list(coef = coef, se = se, hr = exp(coef),
                       hr_lower = exp(coef - z * se),
                       hr_upper = exp(coef + z * se),
                       wald_p = 2 * pnorm(-abs(coef / se))))
  }
  out$n <- pick(cols$n)
  out$events <- pick(cols$events)
  if (!is.null(cols$iterations)) {
    out$iterations <- pick(cols$iterations)
    out$converged <- pick(cols$converged)
  }
  if (!is.null(cols$freq)) out$freq <- pick(cols$freq)
  for (nm in c("mac", "missing_rate", "n_imputed"))
    if (!is.null(cols[[nm]])) out[[nm]] <- pick(cols[[nm]])
  out$reason <- pick(cols$reason)
  out
}

# -log10 of the p-value of each statistic, from the upper tail of the
# chi-squared distribution taken on the log scale: a statistic beyond about
# 1416 has a p-value below the smallest double and a p_value of 0, but
# still a finite log10_p. Subtracting from 0 gives +0, not -0, for p = 1.
screen_log10_p <- function(stat)
  (0 - pchisq(stat, 1, lower.tail = FALSE, log.p = TRUE)) / log(10)

# A list of equal-length columns as a data frame, without copying them.
screen_table <- function(columns) {
  structure(columns, class = "data.frame",
            row.names = .set_row_names(length(columns[[1L]])))
}

screen_rows <- function(cols, src, conf_level, idx = NULL, info = NULL)
  screen_table(screen_rows_list(cols, src, conf_level, idx, info))

# ---------------------------------------------------------------------------
# out_file: tab-separated rows, gzip-compressed when the name ends in .gz,
# written as chunks finish and in candidate order (a chunk that finishes
# early waits for those before it). Numbers are written with 17 significant
# digits, so that they read back to the same doubles. A text field that
# holds a tab, a line break or a double quote is quoted, with its quotes
# doubled, as read.delim() reads it back.
#
# The rows go to "<out_file>.partial" while the screen runs, and that file
# takes the name out_file only once every row is in it: a screen that
# fails leaves out_file as it was and its partial file beside it, named in
# the error.

screen_open_out <- function(path, compress) {
  if (compress) gzfile(path, "wb") else file(path, "wb")
}

screen_quote_text <- function(v) {
  odd <- grepl("[\t\n\r\"]", v)
  v[odd] <- paste0("\"", gsub("\"", "\"\"", v[odd], fixed = TRUE), "\"")
  v
}

screen_write_rows <- function(con, rows, header) {
  for (nm in names(rows)) {
    v <- rows[[nm]]
    rows[[nm]] <- if (is.double(v)) sprintf("%.17g", v)
                  else if (is.character(v)) screen_quote_text(v)
                  else v
  }
  utils::write.table(rows, con, sep = "\t", quote = FALSE, row.names = FALSE,
                     col.names = header, na = "NA")
}

# The writer of out_file ('path', or NULL for none): add(k, value) takes
# the result of chunk k; finish(cols) writes every row of 'cols' if no
# chunk was written (a screen without candidates, or whose base model
# could not be fitted, still has its header) and gives the file its name;
# abort(e) closes the partial file and returns the error 'e' with the
# partial file named in its message.
screen_writer <- function(path, plan, src, conf_level) {
  if (is.null(path))
    return(list(add = function(k, value) NULL, finish = function(cols) NULL,
                abort = function(e) e))
  partial <- paste0(path, ".partial")
  con <- screen_open_out(partial, grepl("\\.gz$", path, ignore.case = TRUE))
  open <- TRUE
  pending <- list()
  next_k <- 1L
  add <- function(k, value) {
    pending[[as.character(k)]] <<- value
    while (!is.null(v <- pending[[as.character(next_k)]])) {
      pending[[as.character(next_k)]] <<- NULL
      idx <- plan[[next_k]]
      rows <- screen_rows(v, list(names = function(i) src$names(idx)),
                          conf_level, info = screen_source_annotation(src, idx))
      screen_write_rows(con, rows, header = next_k == 1L)
      flush(con)
      next_k <<- next_k + 1L
    }
  }
  finish <- function(cols) {
    if (next_k == 1L)
      screen_write_rows(con, screen_rows(cols, src, conf_level,
                                         info = screen_source_annotation(src)),
                        header = TRUE)
    close(con)
    open <<- FALSE
    if (!file.rename(partial, path))
      qv_stop("the rows of the screen are in '", partial, "', but it could ",
              "not be renamed to '", path, "'", argument = "out_file")
  }
  abort <- function(e) {
    if (open) close(con)
    open <<- FALSE
    if (inherits(e, "error"))
      e$message <- paste0(conditionMessage(e), " (the rows of the chunks ",
                          "finished before are in '", partial, "')")
    e
  }
  list(add = add, finish = finish, abort = abort)
}

# ---------------------------------------------------------------------------
# Warnings: one for each reason that left candidates without a statistic,
# and one for fits that did not converge.

screen_warn <- function(cols, name_of) {
  reason <- cols$reason
  say <- function(hit, text) {
    k <- sum(hit)
    if (k == 0L) return(invisible())
    shown <- name_of(utils::head(which(hit), 5L))
    qv_warn(k, " candidate(s) ", text, ": ",
            paste0("'", shown, "'", collapse = ", "),
            if (k > 5L) ", ...", class = "quolvin64_candidates")
  }
  r <- screen_reasons
  say(reason %in% c(r[["missing"]], r[["infinite"]]),
      if (any(reason %in% r[["missing"]])) "with missing or infinite values: their statistic is NA"
      else "with infinite values: their statistic is NA")
  say(reason %in% r[["failed"]],
      "whose fit could not run or failed numerically: their statistic is NA")
  say(reason %in% c(r[["aliased"]], r[["constant"]]),
      paste("whose information matrix was singular (a constant candidate,",
            "one collinear with the base, or values too small to carry",
            "information): their statistic is NA"))
  say(reason %in% r[["separated"]],
      paste("whose coefficient may be infinite (the candidate orders the",
            "events within their risk sets): their estimates are NA and",
            "their statistic is unreliable"))
  say(reason %in% r[["no_events"]],
      "with no events among the subjects where they are observed: their statistic is NA")
  if (!is.null(cols$converged))
    say(!is.na(cols$converged) & !cols$converged & is.na(reason),
        paste0("did not converge in ", screen_max_iter, " iterations"))
  invisible()
}

# ---------------------------------------------------------------------------
# The "cox_screen" data frame.

screen_result <- function(cols, src, setup, opts) {
  out <- screen_rows_list(cols, src, opts$conf_level,
                          info = screen_source_annotation(src))
  at <- match("p_value", names(out))
  out <- c(out[seq_len(at)],
           list(p_adjusted = p.adjust(out$p_value, method = opts$p_adjust)),
           out[-seq_len(at)])
  out <- screen_table(out)
  attr(out, "mode") <- opts$mode
  attr(out, "n_obs") <- setup$ctx$n
  attr(out, "n_events") <- sum(setup$ctx$status)
  out <- with_screen_lambda(out)
  attr(out, "base") <- setup$base_names
  attr(out, "p_adjust") <- opts$p_adjust
  attr(out, "conf_level") <- opts$conf_level
  attr(out, "counted") <- setup$counted
  attr(out, "test") <- opts$test
  if (opts$test == "score") attr(out, "refine") <- opts$refine
  class(out) <- c("cox_screen", "data.frame")
  out
}
