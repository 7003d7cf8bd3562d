# concordance(): Harrell's C of a fit's linear predictor, with an
# infinitesimal-jackknife standard error.
#
# A pair of rows of one stratum is usable when the earlier of the two times
# is an event and, for (start, stop] rows, the other row is at risk then
# (entered before it, and not an event at the same time: a row censored at
# that time counts, as it is in the risk set); it is concordant when that row has the higher predictor,
# discordant when it has the lower, and counts 1/2 when the predictors tie.
# Each pair weighs the product of the two rows' weights. With a_i the
# weighted concordance score of the pairs row i belongs to and b_i their
# weight, C = N_c / N_u and the derivative of C in the weight of row i is
# psi_i = (a_i - C b_i) / N_u. The variance is sum w_i psi_i^2: a row of
# integer weight w counts as w rows of weight 1, each with influence psi_i
# (copies of a row share its time and form no pair among themselves).
#
# The pair sums come from dominance counts (how much weight lies before a
# row in time and below it in predictor rank), computed for all rows at once
# level by level of a binary indexed tree over the predictor ranks, so the
# work is O(n log^2 n) in vectorised steps and no pair is enumerated.

concordance <- function(object, ...) UseMethod("concordance")

concordance.cox_fit <- function(object, newdata = NULL, ...) {
  check_fit_object(object)
  check_unused_args("concordance", ...)
  if (is.null(newdata)) {
    keep <- object$weights > 0
    time <- object$y[keep, "time"]
    status <- object$y[keep, "status"]
    score <- object$linear.predictors[keep]
    weights <- object$weights[keep]
    strata <- object$stratum_code[keep]
    entry <- fit_entry(object)[keep]
  } else {
    nd <- new_data(object, newdata, need_y = TRUE)
    ok <- is.finite(nd$time) & !is.na(nd$status) & !is.na(nd$strata)
    score <- linear_predictor(object, nd$x, nd$offset)
    ok <- ok & !is.na(score)
    time <- nd$time[ok]
    status <- nd$status[ok]
    score <- score[ok]
    weights <- rep(1, sum(ok))
    strata <- nd$strata[ok]
    entry <- nd$entry[ok]
  }
  res <- harrell_c(time, status, score, weights, strata, entry)
  structure(res, class = "cox_concordance")
}

harrell_c <- function(time, status, score, weights, strata, entry = NULL) {
  n <- length(time)
  a <- b <- numeric(n)
  counts <- c(concordant = 0, discordant = 0, tied = 0)
  for (rows in split(seq_len(n), strata)) {
    pc <- pair_sums(time[rows], status[rows] == 1, score[rows],
                    weights[rows], entry[rows])
    a[rows] <- pc$a
    b[rows] <- pc$b
    counts <- counts + pc$counts
  }
  usable <- sum(counts)
  C <- (counts[["concordant"]] + counts[["tied"]] / 2) / usable
  psi <- (a - C * b) / usable
  list(concordance = C, std.err = sqrt(sum(weights * psi^2)),
       counts = c(counts, usable = usable), n = n)
}

# Per-row pair sums within one stratum: a (concordance score) and b (usable
# weight) over the row's partners, each weighted by the partner's weight,
# and the weighted totals over pairs.
pair_sums <- function(time, event, score, w, entry = NULL) {
  n <- length(time)
  rank <- match(score, sort(unique(score))) - 1
  # Partners after row i in time (i the earlier event): insert all rows in
  # descending time; the rows later than t_i are the first n - #(<= t_i).
  o <- order(time, decreasing = TRUE)
  later <- n - findInterval(time, sort(time))
  ev_times <- sort(time[event])
  if (!is.null(entry)) {
    # A (start, stop] row censored at t_i is at risk at t_i, as in the risk
    # sets (a row split at t_i goes on after it): the rows censored at t_i
    # are inserted before the events at t_i and counted.
    o <- order(-time, event, method = "radix")
    later <- n - findInterval(time, sort(time), left.open = TRUE) -
      (findInterval(time, ev_times) -
         findInterval(time, ev_times, left.open = TRUE))
  }
  da <- dominance(rank[o], w[o], later, list(rank, rank + 1))
  lo_a <- da[[1L]]
  le_a <- da[[2L]]
  tot_a <- c(0, cumsum(w[o]))[later + 1L]
  if (!is.null(entry)) {
    # With (start, stop] rows a later row is a partner only when it is at
    # risk at t_i: those entering at or after t_i are taken out again, by
    # the same count over the rows in descending order of entry.
    on <- order(entry, decreasing = TRUE)
    after <- n - findInterval(time, sort(entry), left.open = TRUE)
    de <- dominance(rank[on], w[on], after, list(rank, rank + 1))
    lo_a <- lo_a - de[[1L]]
    le_a <- le_a - de[[2L]]
    tot_a <- tot_a - c(0, cumsum(w[on]))[after + 1L]
  }
  conc_a <- ifelse(event, lo_a, 0)
  tie_a <- ifelse(event, le_a - lo_a, 0)
  disc_a <- ifelse(event, tot_a - le_a, 0)
  # Partners before row i (i the later row): earlier events.
  ev <- which(event)
  oe <- ev[order(time[ev])]
  earlier <- findInterval(time, ev_times, left.open = TRUE)
  if (!is.null(entry))
    earlier[!event] <- findInterval(time[!event], ev_times)
  db <- dominance(rank[oe], w[oe], earlier, list(rank, rank + 1))
  lo_b <- db[[1L]]
  le_b <- db[[2L]]
  tot_b <- c(0, cumsum(w[oe]))[earlier + 1L]
  if (!is.null(entry)) {
    # Row i is a partner of the earlier events at which it is at risk:
    # those after its entry. The events at or before it are taken out.
    before <- findInterval(entry, sort(time[ev]))
    dn <- dominance(rank[oe], w[oe], before, list(rank, rank + 1))
    lo_b <- lo_b - dn[[1L]]
    le_b <- le_b - dn[[2L]]
    tot_b <- tot_b - c(0, cumsum(w[oe]))[before + 1L]
  }
  conc_b <- tot_b - le_b
  tie_b <- le_b - lo_b
  disc_b <- lo_b
  counts <- c(concordant = sum(w * conc_a), discordant = sum(w * disc_a),
              tied = sum(w * tie_a))
  list(a = conc_a + conc_b + (tie_a + tie_b) / 2,
       b = conc_a + tie_a + disc_a + conc_b + tie_b + disc_b,
       counts = counts)
}

# For items inserted in order 1..m with ranks 'rank' (0-based) and weights
# 'w', and queries (limit, bound): the weight of the items among the first
# 'limit' whose rank is below 'bound', for each vector of 'bounds'. The
# prefix [0, bound) splits into aligned blocks of size 2^b, one for each set
# bit b of 'bound'; each block is counted by a search in the items sorted
# by (block, insertion order), one sort per level for all the bounds.
dominance <- function(rank, w, limit, bounds) {
  m <- length(rank)
  out <- lapply(bounds, function(b) numeric(length(b)))
  if (!m) return(out)
  top <- max(unlist(bounds), 1)
  for (lv in 0:floor(log2(top))) {
    size <- 2^lv
    blk_items <- rank %/% size
    o <- order(blk_items, method = "radix")   # stable: insertion order kept
    sk <- blk_items[o] * (m + 1) + o
    cw <- c(0, cumsum(w[o]))
    # Items in blocks before block B: a running count, no search needed.
    before <- c(0L, cumsum(tabulate(blk_items + 1L)))
    for (q in seq_along(bounds)) {
      bound <- bounds[[q]]
      hit <- (bound %/% size) %% 2 == 1 & limit > 0
      if (!any(hit)) next
      blk <- bound[hit] %/% size - 1
      upto <- findInterval(blk * (m + 1) + limit[hit], sk)
      out[[q]][hit] <- out[[q]][hit] + cw[upto + 1L] -
        cw[before[pmin(blk, length(before) - 1L) + 1L] + 1L]
    }
  }
  out
}

print.cox_concordance <- function(x, digits = max(3L, getOption("digits") - 3L),
                                  ...) {
  cat("Concordance= ", format(x$concordance, digits = digits),
      " (se = ", format(x$std.err, digits = digits), ")\n", sep = "")
  print(x$counts, digits = digits)
  invisible(x)
}

format.cox_concordance <- function(x, digits = getOption("digits"), ...) {
  paste0(format(x$concordance, digits = digits), " (se = ",
         format(x$std.err, digits = digits), ")")
}
