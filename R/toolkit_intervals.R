# The hazard that a (start, stop] row experiences over its own interval.
#
# The difference of the cumulative hazard at stop and at start cancels
# badly where the hazard before the row's entry is large against what it
# gains after: it would lose the digits of every residual of the rows that
# enter late into a large risk set. The sum over the tie groups within the
# interval is taken instead from sums of aligned blocks of groups, which
# add no more than about log2(groups) roundings to any row.

# The terms of 'rs' (from risk_set_terms()) summed over the tie groups of
# each row's stratum with entry < time of the group <= time: the hazard 'h'
# and its covariate companion 'hx'. 'member' marks rows that are events of
# the group at their own time, which see its Efron-reduced terms.
interval_terms <- function(rs, entry, time, stratum, member = NULL,
                           covariates = TRUE) {
  hi <- cumulative_terms(rs, time, stratum, covariates = FALSE)$index
  lo <- cumulative_terms(rs, entry, stratum, covariates = FALSE)$index
  # A row entering before every group of its stratum starts at its first.
  first <- match(stratum, rs$stratum)
  lo <- ifelse(lo > 0L | is.na(first), lo, first - 1L)
  m <- if (covariates) cbind(rs$h, rs$hx) else cbind(rs$h)
  s <- range_sums(m, lo, hi)
  h <- s[, 1L]
  hx <- s[, -1L, drop = FALSE]
  if (!is.null(member)) {
    k <- member & hi > lo
    h[k] <- h[k] - rs$h[hi[k]] + rs$he[hi[k]]
    if (covariates)
      hx[k, ] <- hx[k, , drop = FALSE] - rs$hx[hi[k], , drop = FALSE] +
        rs$hxe[hi[k], , drop = FALSE]
  }
  h[is.na(time) | is.na(entry) | is.na(stratum)] <- NA
  list(h = h, hx = hx)
}

# Sums of the rows lo + 1 .. hi of matrix m (0 when hi <= lo), one per
# query, from blocks of 1, 2, 4, ... rows aligned on their size: at each
# size a query takes the block at its low end when that end is an odd
# multiple of the size, and likewise at its high end.
range_sums <- function(m, lo, hi) {
  m <- as.matrix(m)
  out <- matrix(0, length(lo), ncol(m))
  lo <- as.double(lo)
  hi <- as.double(hi)
  empty <- !(hi > lo)
  lo[empty] <- 0
  hi[empty] <- 0
  block <- m
  size <- 1
  while (any(lo < hi)) {
    a <- which(lo < hi & (lo / size) %% 2 == 1)
    out[a, ] <- out[a, ] + block[lo[a] / size + 1, ]
    lo[a] <- lo[a] + size
    b <- which(lo < hi & (hi / size) %% 2 == 1)
    hi[b] <- hi[b] - size
    out[b, ] <- out[b, ] + block[hi[b] / size + 1, ]
    nb <- nrow(block) %/% 2L
    odd <- 2L * seq_len(nb) - 1L
    block <- block[odd, , drop = FALSE] + block[odd + 1L, , drop = FALSE]
    size <- size * 2
  }
  out
}
