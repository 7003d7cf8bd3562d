# Methods of "cox_screen" results: print, summary, format, subsetting,
# as.data.frame and the Manhattan and QQ plots.
#
# A result is a data frame with the screen's attributes. Any subset that
# keeps the candidate and statistic columns stays a screen result; one
# that drops them becomes a plain data frame.

# Attribute of a screen, read exactly (attr() would match "n" to "names").
screen_attr <- function(x, which) attr(x, which, exact = TRUE)

# Genomic inflation factor: the median statistic over the median of the
# chi-squared distribution with one degree of freedom.
screen_lambda <- function(stat) {
  stat <- stat[!is.na(stat)]
  if (!length(stat)) return(NA_real_)
  stats::median(stat) / qchisq(0.5, 1)
}

# The statistics that lambda and the plots read: in a score screen the
# score statistics of every candidate for lambda, and for the plots each
# row's p-value on the chi-squared scale (the refined rows' likelihood
# ratios, the others' score p-values).
screen_lambda_stat <- function(x)
  if (is.null(x$score_z)) x$statistic else x$score_z^2

screen_plot_stat <- function(x) {
  if (is.null(x$test) || is.null(x$score_p)) return(x$statistic)
  stat <- x$statistic
  scored <- !is.na(x$test) & x$test == "score"
  stat[scored] <- qchisq(x$score_p[scored], 1, lower.tail = FALSE)
  stat
}

# "k of m candidates refined ..." for a score screen, or NULL.
screen_refined_line <- function(x) {
  if (is.null(x$test)) return(NULL)
  refine <- screen_attr(x, "refine")
  paste0("Refined by likelihood ratio (score p-value < ",
         if (is.null(refine)) "?" else format(refine), "): ",
         sum(x$test == "lr", na.rm = TRUE), " of ", nrow(x), " candidates")
}

# The genomic inflation factor belongs to the whole screen: a subset such
# as head() or the top rows would give its own, meaningless value. The
# result keeps the factor of all its candidates in attribute "lambda", with
# their number in "lambda_n", and its subsets keep both.
with_screen_lambda <- function(x) {
  attr(x, "lambda") <- screen_lambda(screen_lambda_stat(x))
  attr(x, "lambda_n") <- nrow(x)
  x
}

# The factor of the screen that 'x' is, or is a subset of, and the number
# of candidates it was taken over. A result with all its rows (in any
# order) takes it from them, so that edited statistics count.
screen_full_lambda <- function(x) {
  n <- screen_attr(x, "lambda_n")
  if (is.null(n) || n == nrow(x))
    return(list(lambda = screen_lambda(screen_lambda_stat(x)), n = nrow(x)))
  list(lambda = screen_attr(x, "lambda"), n = n)
}

# "Genomic inflation lambda: 1.02", saying over how many candidates when
# 'x' is a subset.
screen_lambda_line <- function(lambda, n, m) {
  if (is.null(lambda) || is.na(lambda)) return(invisible())
  cat("Genomic inflation lambda", if (n != m) paste0(" (all ", n,
                                                     " candidates)"),
      ": ", format(lambda, digits = 3L), "\n", sep = "")
}

# One line describing the screen: its mode, observations and events.
screen_header <- function(x) {
  mode <- screen_attr(x, "mode")
  base <- screen_attr(x, "base")
  what <- if (identical(mode, "added")) {
    if (length(base) > 6L)
      base <- c(base[1:5], paste0("... (", length(base), " in all)"))
    paste0("each candidate added to the base (",
           if (length(base)) paste(base, collapse = ", ") else "no covariates",
           ")")
  } else if (identical(mode, "alone")) "each candidate alone"
  else "mode unknown"
  n <- screen_attr(x, "n_obs")
  ev <- screen_attr(x, "n_events")
  kind <- if (identical(screen_attr(x, "test"), "score"))
    "Cox score screen (saddlepoint p-values)" else "Cox likelihood-ratio screen"
  paste0(kind, ", ", what, ": ",
         if (is.null(n)) "?" else n, " observations, ",
         if (is.null(ev)) "?" else ev, " events")
}

# The columns that print shows, formatted.
format.cox_screen <- function(x, digits = 4L, ...) {
  num <- function(v) format(v, digits = digits)
  pv <- function(v) format.pval(v, digits = digits)
  out <- data.frame(candidate = x$candidate, stringsAsFactors = FALSE)
  for (nm in intersect(c("chr", "pos", "a1", "a2"), names(x)))
    out[[nm]] <- x[[nm]]
  out$statistic <- num(x$statistic)
  if (!is.null(x$p_value)) out$p_value <- pv(x$p_value)
  if (!is.null(x$p_adjusted)) out$p_adjusted <- pv(x$p_adjusted)
  if (!is.null(x$test)) out$test <- x$test
  if (!is.null(x$hr)) {
    lev <- screen_attr(x, "conf_level")
    out$hr <- num(x$hr)
    ci <- paste0(num(x$hr_lower), "-", num(x$hr_upper))
    ci[is.na(x$hr_lower)] <- "NA"
    out[[if (is.null(lev)) "ci" else paste0("ci", round(100 * lev))]] <- ci
  }
  if (!is.null(x$freq)) out$freq <- num(x$freq)
  if (!is.null(x$reason) && any(!is.na(x$reason)))
    out$reason <- ifelse(is.na(x$reason), "", x$reason)
  out
}

print.cox_screen <- function(x, n = 10L, digits = 4L, ...) {
  m <- nrow(x)
  cat(screen_header(x), ", ", m, " candidate", if (m != 1L) "s", "\n",
      sep = "")
  if (m == 0L) return(invisible(x))
  refined <- screen_refined_line(x)
  if (!is.null(refined)) cat(refined, "\n", sep = "")
  full <- screen_full_lambda(x)
  screen_lambda_line(full$lambda, full$n, m)
  p <- if (is.null(x$p_value)) pchisq(x$statistic, 1, lower.tail = FALSE)
       else x$p_value
  top <- head(order(p, na.last = TRUE), max(0L, n))
  if (length(top)) {
    adj <- screen_attr(x, "p_adjust")
    cat("Top ", length(top), " by p-value",
        if (!is.null(adj)) paste0(" (adjusted: ", adj, ")"), ":\n", sep = "")
    print(format(x[top, , drop = FALSE], digits = digits), row.names = FALSE,
          right = TRUE)
    screen_print_counted(x)
  }
  if (m > length(top))
    cat("... ", m - length(top), " more candidate",
        if (m - length(top) != 1L) "s", "\n", sep = "")
  invisible(x)
}

# Which allele the hazard ratios and freq of a dosage screen count.
screen_print_counted <- function(x) {
  counted <- screen_attr(x, "counted")
  if (is.null(counted) || (is.null(x$hr) && is.null(x$freq))) return()
  cat(if (!is.null(x$hr)) paste0("hr: per copy of allele ", counted),
      if (!is.null(x$hr) && !is.null(x$freq)) "; ",
      if (!is.null(x$freq)) paste0("freq: frequency of allele ", counted),
      "\n", sep = "")
}

summary.cox_screen <- function(object, alpha = 0.05, ...) {
  if (!is.numeric(alpha) || length(alpha) != 1L || !is.finite(alpha) ||
      alpha <= 0 || alpha >= 1)
    qv_stop("'alpha' must be a single number between 0 and 1",
            argument = "alpha")
  adjusted <- if (!is.null(object$p_adjusted)) object$p_adjusted
              else pchisq(object$statistic, 1, lower.tail = FALSE)
  hit <- !is.na(adjusted) & adjusted <= alpha
  hits <- object$candidate[hit][order(object$statistic[hit],
                                      decreasing = TRUE)]
  stat <- object$statistic[!is.na(object$statistic)]
  reasons <- if (!is.null(object$reason)) table(object$reason)
  conv <- object$converged
  full <- screen_full_lambda(object)
  structure(list(header = screen_header(object),
                 p_adjust = screen_attr(object, "p_adjust"),
                 alpha = alpha,
                 n_candidates = nrow(object),
                 n_na = sum(is.na(object$statistic)),
                 n_hits = length(hits),
                 hits = hits,
                 refined = screen_refined_line(object),
                 lambda = full$lambda,
                 lambda_n = full$n,
                 reasons = reasons,
                 n_not_converged = if (!is.null(conv))
                   sum(!is.na(conv) & !conv),
                 statistic = if (length(stat)) quantile(stat) else NULL,
                 hr = if (!is.null(object$hr) && any(!is.na(object$hr)))
                   quantile(object$hr, na.rm = TRUE)),
            class = "summary.cox_screen")
}

print.summary.cox_screen <- function(x, max_names = 10L, digits = 4L, ...) {
  cat(x$header, "\n", sep = "")
  cat("Candidates: ", x$n_candidates, ", with NA statistic: ", x$n_na, "\n",
      sep = "")
  if (length(x$reasons))
    for (r in names(x$reasons))
      cat("  ", r, ": ", x$reasons[[r]], "\n", sep = "")
  if (!is.null(x$refined)) cat(x$refined, "\n", sep = "")
  if (!is.null(x$n_not_converged) && x$n_not_converged > 0L)
    cat("Not converged: ", x$n_not_converged, "\n", sep = "")
  cat("Hits at adjusted p <= ", format(x$alpha), " (",
      if (is.null(x$p_adjust)) "?" else x$p_adjust, "): ", x$n_hits, "\n",
      sep = "")
  if (x$n_hits > 0L) {
    if (x$n_hits <= max_names)
      cat("  ", paste(x$hits, collapse = ", "), "\n", sep = "")
    else
      cat("  strongest: ", paste(x$hits[seq_len(max_names)], collapse = ", "),
          ", ...\n", sep = "")
  }
  screen_lambda_line(x$lambda, if (is.null(x$lambda_n)) x$n_candidates
                                else x$lambda_n, x$n_candidates)
  five <- c("Min", "Q1", "Median", "Q3", "Max")
  if (!is.null(x$statistic)) {
    cat("Statistic:\n")
    print(stats::setNames(signif(x$statistic, digits), five))
  }
  if (!is.null(x$hr)) {
    cat("Hazard ratio:\n")
    print(stats::setNames(signif(x$hr, digits), five))
  }
  invisible(x)
}

# A subset keeps the class while it still has the columns the methods
# need; otherwise it is a plain data frame.
`[.cox_screen` <- function(x, ...) {
  keep <- lapply(stats::setNames(nm = c("mode", "n_obs", "n_events", "base",
                                        "p_adjust", "conf_level", "test",
                                        "refine", "counted")),
                 function(a) screen_attr(x, a))
  # The stored factor when there is one: taking it from the rows at every
  # subset would cost a median over the whole screen each time.
  full <- list(lambda = screen_attr(x, "lambda"),
               n = screen_attr(x, "lambda_n"))
  if (is.null(full$n) && !is.null(x$statistic))
    full <- list(lambda = screen_lambda(screen_lambda_stat(x)), n = nrow(x))
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  class(out) <- "data.frame"
  if (!all(c("candidate", "statistic") %in% names(out))) return(out)
  for (nm in names(keep)) attr(out, nm) <- keep[[nm]]
  attr(out, "lambda") <- full$lambda
  attr(out, "lambda_n") <- full$n
  class(out) <- c("cox_screen", "data.frame")
  out
}

as.data.frame.cox_screen <- function(x, row.names = NULL, optional = FALSE,
                                     ...) {
  cols <- names(x)
  out <- structure(unclass(x)[cols], names = cols,
                   row.names = attr(x, "row.names"), class = "data.frame")
  if (!is.null(row.names)) attr(out, "row.names") <- row.names
  out
}

# -log10 of the p-values of a result: its log10_p column, or the same
# quantity from the statistics of a result made before it had one.
screen_plot_log10_p <- function(x) {
  if (!is.null(x$log10_p)) x$log10_p else screen_log10_p(screen_plot_stat(x))
}

# Draws the plot frame; graphical arguments of the caller override the
# defaults (a 'main' of the caller replaces the default title).
screen_frame <- function(defaults, dots)
  do.call(plot, utils::modifyList(defaults, dots))

# Positions along the genome: chromosomes in their natural order (1..22, X,
# Y, MT, then the rest), each placed after the previous one's last
# position. Returns the x coordinates, the chromosome of each point and the
# centre of each chromosome for the axis.
screen_genome_axis <- function(chr, pos) {
  key <- suppressWarnings(as.numeric(sub("^chr", "", chr,
                                         ignore.case = TRUE)))
  named <- toupper(sub("^chr", "", chr, ignore.case = TRUE))
  key[is.na(key)] <- 100 + match(named[is.na(key)], c("X", "Y", "XY", "MT"),
                                 nomatch = 10)
  levels <- unique(chr[order(key, chr)])
  f <- match(chr, levels)
  span <- vapply(split(pos, f), function(p) max(p, na.rm = TRUE), 0)
  start <- c(0, cumsum(as.double(span)))[seq_along(span)]
  x <- start[f] + pos
  list(x = x, chr = f, centre = unname(start + span / 2), labels = levels)
}

plot.cox_screen <- function(x, type = c("manhattan", "qq"), alpha = 0.05,
                            genome_wide = 5e-8, ...) {
  type <- match.arg(type)
  if (!is.null(genome_wide) &&
      (!is.numeric(genome_wide) || length(genome_wide) != 1L ||
       !is.finite(genome_wide) || genome_wide <= 0 || genome_wide >= 1))
    qv_stop("'genome_wide' must be NULL or a single number between 0 and 1",
            argument = "genome_wide")
  stat <- screen_plot_stat(x)
  if (is.null(stat) || !any(!is.na(stat))) {
    plot.new()
    title(main = "Cox screen: no statistics to plot")
    return(invisible(x))
  }
  if (type == "manhattan") screen_plot_manhattan(x, alpha, genome_wide,
                                                 list(...))
  else screen_plot_qq(x, list(...), screen_full_lambda(x)$lambda)
  invisible(x)
}

screen_plot_manhattan <- function(x, alpha, genome_wide, dots) {
  stat <- screen_plot_stat(x)
  adj <- screen_attr(x, "p_adjust")
  y <- screen_plot_log10_p(x)
  adjusted <- if (!is.null(x$p_adjusted)) x$p_adjusted
              else pchisq(stat, 1, lower.tail = FALSE)
  hit <- !is.na(adjusted) & adjusted <= alpha
  genome <- !is.null(x$chr) && !is.null(x$pos) && !all(is.na(x$pos))
  if (genome) {
    g <- screen_genome_axis(x$chr, x$pos)
    px <- g$x
    col <- c("grey30", "grey60")[(g$chr - 1L) %% 2L + 1L]
  } else {
    px <- seq_along(stat)
    col <- rep("grey40", length(stat))
  }
  line <- if (!is.null(genome_wide)) -log10(genome_wide)
  top <- max(c(y, line), na.rm = TRUE)
  screen_frame(list(x = px, y = y, type = "n",
                    xlab = if (genome) "Chromosome" else "Candidate index",
                    ylab = expression(-log[10](p)), xaxt = if (genome) "n",
                    ylim = c(0, if (top > 0) 1.12 * top else 1),
                    main = if (is.null(x$test)) "Cox likelihood-ratio screen"
                           else "Cox score screen"), dots)
  if (genome) axis(1, at = g$centre, labels = g$labels, tick = FALSE)
  points(px[!hit], y[!hit], pch = 20, col = col[!hit])
  key <- list(legend = character(0), col = character(0), lty = integer(0))
  if (!is.null(line)) {
    abline(h = line, lty = 1, col = "steelblue")
    key <- list(legend = paste0("genome-wide p = ", format(genome_wide)),
                col = "steelblue", lty = 1L)
  }
  if (any(hit)) {
    points(px[hit], y[hit], pch = 19, col = "firebrick")
    # The weakest hit: every candidate on or above it has adjusted
    # p <= alpha (adjusted p grows with the raw p).
    abline(h = min(y[hit]), lty = 2, col = "firebrick")
    key <- list(legend = c(key$legend, paste0(
                  "adjusted p <= ", format(alpha),
                  if (!is.null(adj)) paste0(" (", adj, ")"))),
                col = c(key$col, "firebrick"), lty = c(key$lty, 2L))
  }
  if (length(key$legend))
    legend("topright", bty = "n", lty = key$lty, col = key$col,
           legend = key$legend)
}

# Observed against expected -log10 p-values, with the pointwise 95% band
# of the uniform order statistics: the k-th smallest of m p-values under
# the null follows Beta(k, m - k + 1).
screen_plot_qq <- function(x, dots, lambda) {
  obs <- sort(screen_plot_log10_p(x), decreasing = TRUE)
  m <- length(obs)
  k <- seq_len(m)
  expected <- -log10(ppoints(m))
  lower <- -log10(qbeta(0.975, k, m - k + 1))
  upper <- -log10(qbeta(0.025, k, m - k + 1))
  top <- max(c(obs, upper), na.rm = TRUE)
  screen_frame(list(x = expected, y = obs, type = "n",
                    xlab = expression("Expected " * -log[10](p)),
                    ylab = expression("Observed " * -log[10](p)),
                    ylim = c(0, top), main = "Cox screen: QQ plot"), dots)
  polygon(c(expected, rev(expected)), c(upper, rev(lower)),
          col = "grey88", border = NA)
  abline(0, 1, lty = 2, col = "firebrick")
  points(expected, obs, pch = 20)
  legend("topleft", bty = "n",
         legend = bquote(lambda == .(format(lambda, digits = 3L))))
}
