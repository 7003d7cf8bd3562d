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
  if (setup$dosage) cols$freq <- rep(NA_real_, k)
  cols
}

screen_results_store <- function(cols, idx, value) {
  for (nm in names(cols)) cols[[nm]][idx] <- value[[nm]]
  cols
}

# The rows of candidates 'idx' as a data frame, with the p-value and the
# Wald estimates derived from the fits (but not the adjusted p-value, which
# needs every candidate).
screen_rows <- function(cols, src, conf_level, idx = NULL, info = NULL) {
  if (is.null(idx)) idx <- seq_along(cols$statistic)
  stat <- cols$statistic[idx]
  out <- data.frame(candidate = src$names[idx], stringsAsFactors = FALSE)
  if (!is.null(info)) out <- cbind(out, info[idx, , drop = FALSE])
  out$statistic <- stat
  out$p_value <- pchisq(stat, 1, lower.tail = FALSE)
  if (!is.null(cols$coef)) {
    coef <- cols$coef[idx]
    se <- cols$se[idx]
    z <- qnorm(1 - (1 - conf_level) / 2)
    out$coef <- coef
    out$se <- se
    out$hr <- exp(coef)
    out$hr_lower <- exp(coef - z * se)
    out$hr_upper <- exp(coef + z * se)
    out$wald_p <- 2 * pnorm(-abs(coef / se))
  }
  out$n <- cols$n[idx]
  out$events <- cols$events[idx]
  if (!is.null(cols$iterations)) {
    out$iterations <- cols$iterations[idx]
    out$converged <- cols$converged[idx]
  }
  if (!is.null(cols$freq)) out$freq <- cols$freq[idx]
  out$reason <- cols$reason[idx]
  rownames(out) <- NULL
  out
}

# ---------------------------------------------------------------------------
# out_file: tab-separated rows, gzip-compressed when the name ends in .gz,
# written as chunks finish and in candidate order (a chunk that finishes
# early waits for those before it). Numbers are written with 17 significant
# digits, so that they read back to the same doubles.

screen_open_out <- function(path) {
  con <- if (grepl("\\.gz$", path, ignore.case = TRUE)) gzfile(path, "wb")
         else file(path, "wb")
  con
}

screen_write_rows <- function(con, rows, header) {
  for (nm in names(rows))
    if (is.double(rows[[nm]])) rows[[nm]] <- sprintf("%.17g", rows[[nm]])
  utils::write.table(rows, con, sep = "\t", quote = FALSE, row.names = FALSE,
                     col.names = header, na = "NA")
}

screen_writer <- function(path, plan, src, conf_level) {
  if (is.null(path)) return(list(add = function(k, value) NULL,
                                 close = function() NULL))
  con <- screen_open_out(path)
  info <- screen_source_annotation(src)
  pending <- list()
  next_k <- 1L
  add <- function(k, value) {
    pending[[as.character(k)]] <<- value
    while (!is.null(v <- pending[[as.character(next_k)]])) {
      pending[[as.character(next_k)]] <<- NULL
      idx <- plan[[next_k]]
      rows <- screen_rows(v, list(names = src$names[idx]),
                          conf_level, info = if (!is.null(info))
                            info[idx, , drop = FALSE])
      screen_write_rows(con, rows, header = next_k == 1L)
      flush(con)
      next_k <<- next_k + 1L
    }
  }
  list(add = add, close = function() close(con))
}

screen_write_all <- function(path, rows) {
  con <- screen_open_out(path)
  on.exit(close(con))
  screen_write_rows(con, rows, header = TRUE)
}

# ---------------------------------------------------------------------------
# Warnings: one for each reason that left candidates without a statistic,
# and one for fits that did not converge.

screen_warn <- function(cols, names) {
  reason <- cols$reason
  say <- function(hit, text) {
    k <- sum(hit)
    if (k == 0L) return(invisible())
    shown <- utils::head(names[hit], 5L)
    warning(k, " candidate(s) ", text, ": ",
            paste0("'", shown, "'", collapse = ", "),
            if (k > 5L) ", ...", call. = FALSE)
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
  out <- screen_rows(cols, src, opts$conf_level,
                     info = screen_source_annotation(src))
  at <- match("p_value", names(out))
  out <- cbind(out[seq_len(at)],
               p_adjusted = p.adjust(out$p_value, method = opts$p_adjust),
               out[-seq_len(at)])
  attr(out, "mode") <- opts$mode
  attr(out, "n_obs") <- setup$ctx$n
  attr(out, "n_events") <- sum(setup$ctx$status)
  attr(out, "base") <- setup$base_names
  attr(out, "p_adjust") <- opts$p_adjust
  attr(out, "conf_level") <- opts$conf_level
  class(out) <- c("cox_screen", "data.frame")
  out
}
