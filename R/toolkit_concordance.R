# concordance(): Harrell's C of a fit's linear predictor, with an
# infinitesimal-jackknife standard error.
#
# A pair of rows of one stratum is usable when the earlier of the two times
# is an event; it is concordant when that row has the higher predictor,
# discordant when it has the lower, and counts 1/2 when the predictors tie.
# Each pair weighs the product of the two rows' weights. With a_i the
# weighted concordance score of the pairs row i belongs to and b_i their
# weight, C = N_c / N_u and the influence of row i is (a_i - C b_i) / N_u;
# the variance is the sum of the squared weighted influences.
#
# The pair sums come from dominance counts (how much weight lies before a
# row in time and below it in predictor rank), computed for all rows at once
# level by level of a binary indexed tree over the predictor ranks, so the
# work is O(n log^2 n) in vectorised steps and no pair is enumerated.

concordance <- function(object, ...) UseMethod("concordance")

concordance.cox_fit <- function(object, newdata = NULL, ...) {
  check_fit_object(object)
  if (is.null(newdata)) {
    keep <- object$weights > 0
    time <- object$y[keep, "time"]
    status <- object$y[keep, "status"]
    score <- object$linear.predictors[keep]
    weights <- object$weights[keep]
    strata <- object$stratum_code[keep]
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
  }
  res <- harrell_c(time, status, score, weights, strata)
  structure(res, class = "cox_concordance")
}

harrell_c <- function(time, status, score, weights, strata) {
  n <- length(time)
  a <- b <- numeric(n)
  counts <- c(concordant = 0, discordant = 0, tied = 0)
  for (rows in split(seq_len(n), strata)) {
    pc <- pair_sums(time[rows], status[rows] == 1, score[rows],
                    weights[rows])
    a[rows] <- pc$a
    b[rows] <- pc$b
    counts <- counts + pc$counts
  }
  usable <- sum(counts)
  C <- (counts[["concordant"]] + counts[["tied"]] / 2) / usable
  infl <- weights * (a - C * b) / usable
  list(concordance = C, std.err = sqrt(sum(infl^2)),
       counts = c(counts, usable = usable), n = n)
}

# Per-row pair sums within one stratum: a (concordance score) and b (usable
# weight) over the row's partners, each weighted by the partner's weight,
# and the weighted totals over pairs.
pair_sums <- function(time, event, score, w) {
  n <- length(time)
  rank <- match(score, sort(unique(score))) - 1
  # Partners after row i in time (i the earlier event): insert all rows in
  # descending time; the rows later than t_i are the first n - #(<= t_i).
  o <- order(time, decreasing = TRUE)
  later <- n - findInterval(time, sort(time))
  da <- dominance(rank[o], w[o], later, list(rank, rank + 1))
  lo_a <- da[[1L]]
  le_a <- da[[2L]]
  tot_a <- c(0, cumsum(w[o]))[later + 1L]
  conc_a <- ifelse(event, lo_a, 0)
  tie_a <- ifelse(event, le_a - lo_a, 0)
  disc_a <- ifelse(event, tot_a - le_a, 0)
  # Partners before row i (i the later row): earlier events.
  ev <- which(event)
  oe <- ev[order(time[ev])]
  earlier <- findInterval(time, sort(time[ev]), left.open = TRUE)
  db <- dominance(rank[oe], w[oe], earlier, list(rank, rank + 1))
  lo_b <- db[[1L]]
  le_b <- db[[2L]]
  tot_b <- c(0, cumsum(w[oe]))[earlier + 1L]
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
