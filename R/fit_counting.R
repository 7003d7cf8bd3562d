# Counting-process data: rows followed over (start, stop], for delayed
# entry and time-varying covariates.
#
# A row is at risk at t when start < t <= stop; its event, if any, happens
# at stop. The compiled fit knows right-censored rows only, whose risk set
# at t is every row of the stratum with time >= t. Two layouts give it the
# (start, stop] risk sets:
#
# - entry copies: each row enters once at its stop, and once more as a
#   censored copy at its start with the negative of its weight. The fit
#   sums a stratum's rows from the latest time down, so at every t <= start
#   the copy cancels the row's risk, and the sums are those over the rows
#   at risk. A copy at t belongs to the tie group of t and so is in the risk
#   set of the events at t: a row entering at t is not at risk at t, as it
#   should be. Censored copies add no event terms, so the log likelihood,
#   score and information are those of the (start, stop] model. A copy
#   whose start lies before every event time of its stratum would only
#   cancel where nothing is summed, and is left out.
# - risk-set strata: each event time of a stratum becomes a stratum of its
#   own, holding the rows at risk then, all at that time, with their
#   events. Nothing cancels, but the layout has one row per row at risk at
#   each event time.
#
# The copies cost little, but the sums subtract what they added: where the
# rows at risk weigh little against the rows summed so far (those at risk
# plus those that entered later and their copies), rounding leaves a
# relative error of about that ratio times the machine precision. The fit
# measures the ratio at its result and refits on the risk-set strata when
# it is too large (fit_counting_ratio()).

# Largest ratio of the risks summed to the risks at risk, at any event
# time, that a fit on entry copies is kept at: a relative error of the
# risk-set sums of about 1e-9 at worst.
cancellation_limit <- 1e6

# Most values (rows times columns) that the risk-set strata may hold.
risk_set_layout_limit <- 5e7

# Entry times of n rows ending at 'time': finite and before their row's
# time. Returns them as doubles.
check_entry <- function(entry, time, n, name = "entry") {
  entry <- check_real(entry, name, n)
  bad <- which(!(entry < time))
  if (length(bad))
    qv_stop_row(name, bad[1L],
                paste0("'", name, "' must be less than the time: "),
                paste0(" enters at ", format(entry[bad[1L]]),
                       " and ends at ", format(time[bad[1L]])))
  entry
}

# Stops when two rows of one subject 'id' overlap in time within a stratum
# 'strata' (rows of one subject in different strata may cover the same
# times, as in marginal models of several event types). Touching rows,
# (a, b] and (b, c], do not overlap.
check_no_overlap <- function(start, stop, id, strata, name = "cluster",
                             labels = NULL) {
  if (is.null(id)) return(invisible(TRUE))
  o <- order(id, strata, start, stop, method = "radix")
  n <- length(o)
  if (n < 2L) return(invisible(TRUE))
  a <- o[-n]
  b <- o[-1L]
  same <- id[a] == id[b] & strata[a] == strata[b]
  bad <- which(same & start[b] < stop[a])
  if (length(bad)) {
    i <- a[bad[1L]]
    j <- b[bad[1L]]
    rows <- sort(c(i, j))
    shown <- if (is.null(labels)) rows else labels[rows]
    qv_stop("the rows of one subject must not overlap in time: rows ",
            shown[1L], " and ", shown[2L], " of '", name, "' ", id_label(id, i),
            " cover (", format(start[i]), ", ", format(stop[i]), "] and (",
            format(start[j]), ", ", format(stop[j]), "]",
            argument = name, class = "quolvin64_overlap",
            fields = list(id = id[i], rows = shown))
  }
  invisible(TRUE)
}

id_label <- function(id, i) {
  v <- id[i]
  if (is.numeric(v)) paste0(v) else paste0("'", v, "'")
}

# Rows whose entry copy matters: those entering at or after the first event
# time of their stratum (integer codes 'strata').
needs_entry_copy <- function(entry, time, status, strata) {
  first <- rep(Inf, max(strata))
  ev <- status == 1L
  if (any(ev)) {
    t0 <- tapply(time[ev], strata[ev], min)
    first[as.integer(names(t0))] <- t0
  }
  entry >= first[strata]
}

# The layout of entry copies for rows (entry, time] of stratum codes
# 'strata': the rows, then the censored copies. Returns the source row of
# each laid-out row, its time and status, and the sign of its weight.
entry_copy_layout <- function(entry, time, status, strata) {
  copy <- which(needs_entry_copy(entry, time, status, strata))
  n <- length(time)
  list(row = c(seq_len(n), copy),
       time = c(time, entry[copy]),
       status = c(status, integer(length(copy))),
       sign = c(rep(1, n), rep(-1, length(copy))),
       strata = c(strata, strata[copy]))
}

# Number of rows of the risk-set strata: the rows at risk at each event
# time of each stratum, counted without building them.
risk_set_layout_rows <- function(entry, time, status, strata) {
  total <- 0
  for (s in unique(strata)) {
    i <- strata == s
    t <- sort(unique(time[i & status == 1L]))
    if (!length(t)) next
    ended <- findInterval(t, sort(time[i]), left.open = TRUE)  # stop < t
    entered <- findInterval(t, sort(entry[i]), left.open = TRUE)  # start < t
    total <- total + sum(entered - ended)
  }
  total
}

# The risk-set strata: for every event time t of every stratum, the rows at
# risk at t (entry < t <= time), all at time t, with status 1 for the rows
# whose event is at t. 'strata' numbers the new strata in time order within
# the old ones.
risk_set_layout <- function(entry, time, status, strata) {
  parts <- list()
  k <- 0L
  for (s in sort(unique(strata))) {
    i <- which(strata == s)
    for (t in sort(unique(time[i][status[i] == 1L]))) {
      r <- i[entry[i] < t & time[i] >= t]
      k <- k + 1L
      parts[[k]] <- list(row = r, status = as.integer(status[r] == 1L &
                                                        time[r] == t),
                         time = rep(t, length(r)), strata = rep(k, length(r)))
    }
  }
  list(row = unlist(lapply(parts, `[[`, "row")),
       time = unlist(lapply(parts, `[[`, "time")),
       status = unlist(lapply(parts, `[[`, "status")),
       sign = rep(1, sum(lengths(lapply(parts, `[[`, "row")))),
       strata = unlist(lapply(parts, `[[`, "strata")))
}

# The largest ratio, over the event times of every stratum, of the risks
# that the fit on entry copies sums at that time (rows with time >= t and
# copies with entry >= t, counted positive) to the risks of the rows at risk
# at t. 'risk' are the rows' weighted risks at the fitted coefficients; Inf
# when the rows at risk seem to weigh nothing.
fit_counting_ratio <- function(entry, time, status, strata, risk) {
  copy <- needs_entry_copy(entry, time, status, strata)
  worst <- 1
  for (s in unique(strata)) {
    i <- strata == s
    t <- sort(unique(time[i & status == 1L]))
    if (!length(t)) next
    # Risk summed over the rows ending at or after t, and over the copies
    # entering at or after t, by suffix sums over the sorted times.
    above <- function(v, r) {
      o <- order(v)
      cs <- rev(cumsum(rev(r[o])))
      j <- findInterval(t, v[o], left.open = TRUE) + 1L
      c(cs, 0)[j]
    }
    ending <- above(time[i], risk[i])
    entering <- above(entry[i & copy], risk[i & copy])
    net <- ending - entering
    gross <- ending + entering
    ratio <- ifelse(net > 0, gross / net, Inf)
    worst <- max(worst, ratio)
  }
  worst
}

# For the fit's rank check on (start, stop] data: the rows at risk at some
# event time of their stratum (every risk set lies within them, so the
# information has at most the rank of their differences within each
# stratum), and whether no event time has more than one row at risk, in
# which case the partial likelihood does not depend on the coefficients.
counting_rank_rows <- function(entry, time, status, strata) {
  at_risk <- logical(length(time))
  flat <- TRUE
  for (s in unique(strata)) {
    i <- which(strata == s)
    t <- sort(unique(time[i][status[i] == 1L]))
    if (!length(t)) next
    at_risk[i] <- findInterval(time[i], t) > findInterval(entry[i], t)
    n_risk <- findInterval(t, sort(entry[i]), left.open = TRUE) -
      findInterval(t, sort(time[i]), left.open = TRUE)
    flat <- flat && all(n_risk <= 1L)
  }
  list(rows = at_risk, flat = flat)
}

# Whether a fit on entry copies must be redone on the risk-set strata: its
# results are not finite, or the cancellation ratio at its coefficients
# (linear predictor 'eta' of the rows) exceeds cancellation_limit.
copies_lost_precision <- function(res, entry, time, status, strata, weights,
                                  eta) {
  if (!all(is.finite(c(res$beta, res$loglik, res$var_matrix)))) return(TRUE)
  if (!all(is.finite(eta))) return(TRUE)
  top <- vapply(split(eta, strata), max, 0)
  risk <- weights * exp(eta - top[match(strata, as.integer(names(top)))])
  fit_counting_ratio(entry, time, status, strata, risk) > cancellation_limit
}

# Stops when the risk-set strata of a fit would be too large to build.
check_risk_set_layout <- function(entry, time, status, strata, p) {
  rows <- risk_set_layout_rows(entry, time, status, strata)
  if (rows * (p + 4) <= risk_set_layout_limit) return(invisible(rows))
  qv_stop("the rows at risk at the earliest event times weigh too little ",
          "against the rows that enter later for the fit of (start, stop] ",
          "data to keep its precision (the risk sums would lose more than ",
          "6 of their digits), and a fit on the risk sets themselves would ",
          "need ", format(rows, big.mark = ","), " rows; stratify by period ",
          "of entry, or start the follow-up at a later time",
          argument = "entry", class = "quolvin64_cancellation")
}
