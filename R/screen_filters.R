# Dosage candidates of cox_screen(): their counts among the screen's
# subjects (freq, mac, missing_rate), the filters that leave candidates
# unfitted (min_maf, min_mac, max_missing, min_info), and the imputation of
# missing values by the observed mean (missing = "mean").
#
# Every count is taken among the subjects of the screen, after 'ids' has
# matched them to the source's samples, as plink2 counts the samples it
# keeps: freq is the frequency of the counted allele among the observed
# subjects, mac the count of the rarer allele among them, and missing_rate
# the share of the subjects whose value is missing.

# The filters the caller asked for, as a named list of their thresholds
# (those not asked for are absent). They need a dosage source, and
# min_info needs a source that gives an info score per variant. A score
# screen takes neither filters nor missing = "mean".
check_screen_filters <- function(min_maf, min_mac, max_missing, min_info,
                                 dosage, opts) {
  if (opts$test == "score" && opts$missing == "mean")
    qv_stop("missing = \"mean\" is not available with test = \"score\"",
            argument = "missing")
  given <- list(min_maf = min_maf, min_mac = min_mac,
                max_missing = max_missing, min_info = min_info)
  given <- given[!vapply(given, is.null, TRUE)]
  range <- list(min_maf = c(0, 0.5), min_mac = c(0, Inf),
                max_missing = c(0, 1), min_info = c(-Inf, Inf))
  for (nm in names(given)) {
    v <- given[[nm]]
    r <- range[[nm]]
    if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v < r[1L] ||
        v > r[2L])
      qv_stop("'", nm, "' must be NULL or a single number",
              if (is.finite(r[2L])) paste0(" from ", r[1L], " to ", r[2L])
              else if (is.finite(r[1L])) paste0(" >= ", r[1L]),
              argument = nm)
    if (!dosage)
      qv_stop("'", nm, "' filters allele dosages, and 'candidates' does ",
              "not hold any (use a PLINK file or another dosage source)",
              argument = nm)
    if (opts$test == "score")
      qv_stop("'", nm, "' is not available with test = \"score\"",
              argument = nm)
  }
  lapply(given, as.double)
}

# The candidates that fail min_info, from the info scores of the source's
# annotation, as sorted indices; NULL without the filter. A variant without
# an info score (NA) fails: it cannot be shown to pass.
screen_info_failed <- function(src, filters) {
  if (is.null(filters$min_info) || src$n_cand == 0) return(NULL)
  info <- screen_source_info_scores(src$data, seq_len(src$n_cand))
  if (is.null(info))
    qv_stop("'min_info' needs the info score of each variant, which ",
            "'candidates' does not give (a BGEN file does)",
            argument = "min_info")
  if (!is.numeric(info) || length(info) != src$n_cand)
    qv_stop("the info scores of 'candidates' are not one number per ",
            "candidate", argument = "min_info")
  which(is.na(info) | info < filters$min_info)
}

# Observed counts and sums of the columns of a chunk: 'sums' are its
# column sums, which are finite except in the columns 'odd'; these are
# counted over their observed values in the host library, which copies
# nothing.
screen_column_counts <- function(x, sums, odd) {
  obs <- rep(nrow(x), ncol(x))
  if (length(odd)) {
    counts <- host_column_counts(x, odd)
    sums[odd] <- counts$sums
    obs[odd] <- counts$obs
  }
  list(obs = obs, sums = sums)
}

# freq, mac and missing_rate of a chunk's dosage columns from their counts
# among n subjects. A column with an infinite value, or none observed, has
# NA freq and mac.
screen_dosage_stats <- function(counts, n) {
  obs <- counts$obs
  s <- counts$sums
  freq <- s / (2 * obs)
  freq[!is.finite(freq)] <- NA_real_
  mac <- pmin(s, 2 * obs - s)
  mac[is.na(freq)] <- NA_real_
  list(freq = freq, mac = mac, missing_rate = (n - obs) / n)
}

# The reason "filtered: ..." of each column that fails a filter (NA for the
# others), the first failed filter named, in the order max_missing,
# min_info, min_maf, min_mac. 'info_failed' marks the columns that fail
# min_info. A column without a frequency fails min_maf and min_mac.
screen_filter_reasons <- function(stats, filters, info_failed) {
  k <- length(stats$freq)
  reason <- rep(NA_character_, k)
  mark <- function(hit, text) {
    hit <- (hit | is.na(hit)) & is.na(reason)
    reason[hit] <<- paste0("filtered: ", text)
  }
  f <- filters
  if (!is.null(f$max_missing))
    mark(stats$missing_rate > f$max_missing,
         paste0("missing rate > ", format(f$max_missing)))
  if (!is.null(f$min_info))
    mark(info_failed, paste0("info < ", format(f$min_info)))
  maf <- pmin(stats$freq, 1 - stats$freq)
  if (!is.null(f$min_maf))
    mark(!(maf >= f$min_maf), paste0("maf < ", format(f$min_maf)))
  if (!is.null(f$min_mac))
    mark(!(stats$mac >= f$min_mac), paste0("mac < ", format(f$min_mac)))
  reason
}

# Replaces the missing values of the columns 'cols' of x by the mean of
# their observed values ('obs' and 'sums' count them for every column of
# x): twice the frequency for dosages. Returns x.
screen_impute_mean <- function(x, cols, counts) {
  for (j in cols) {
    miss <- is.na(x[, j])
    x[miss, j] <- counts$sums[j] / counts$obs[j]
  }
  x
}
