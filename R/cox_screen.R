# Likelihood-ratio screen of candidate covariates: cox_screen() and its
# methods.
#
# Every candidate column is fitted by the compiled screen (coxfitc_), either
# alone or added to a fixed set of base covariates, and gets one
# likelihood-ratio statistic. The compiled screen needs the observations in
# non-decreasing time order and validates nothing, so the data are checked
# and sorted here, and the candidates are handed over in chunks of columns
# that bound the memory of each call. Chunks can run in forked workers
# (cores) or on any cluster of the parallel package (cl).

# Mode codes of the compiled screen: 1 fits each candidate alone, any other
# value fits it added to the base covariates.
screen_mode_alone <- 1L
screen_mode_added <- 0L

# Doubles in one chunk of candidates when the caller leaves the size open.
screen_chunk_doubles <- 2^22

# Least number of chunks when a progress bar is shown, so that it moves.
screen_progress_chunks <- 20L

# Most progress updates of a parallel run: chunks are handed out in batches
# of a multiple of the number of workers.
screen_progress_batches <- 100L

# Matches a single string against its choices (partial matching allowed)
# and names the argument when it does not match.
screen_choice <- function(x, choices, name) {
  if (!is.character(x) || length(x) != 1L || is.na(x))
    qv_stop("'", name, "' must be one of ",
            paste0("\"", choices, "\"", collapse = ", "))
  i <- pmatch(x, choices)
  if (is.na(i))
    qv_stop("'", name, "' must be one of ",
            paste0("\"", choices, "\"", collapse = ", "), ", not \"", x, "\"")
  choices[i]
}

# Names of the columns of x, with "<prefix>j" for missing or empty ones.
screen_names <- function(x, prefix) {
  nm <- colnames(x)
  if (is.null(nm)) return(sprintf("%s%d", prefix, seq_len(ncol(x))))
  blank <- is.na(nm) | !nzchar(nm)
  nm[blank] <- sprintf("%s%d", prefix, which(blank))
  nm
}

# Columns of x that hold a missing or infinite value. The column sums find
# the candidates cheaply; a sum can also overflow, so those columns are
# looked at element by element. colSums() copies its argument, so the sums
# are taken over blocks of columns the size of a chunk, which keeps the
# extra memory of a large screen bounded.
screen_bad_columns <- function(x) {
  k <- ncol(x)
  bad <- logical(k)
  block <- max(1, floor(screen_chunk_doubles / max(1, nrow(x))))
  for (first in block * seq_len(ceiling(k / block)) - block + 1) {
    cols <- first:min(first + block - 1, k)
    bad[cols] <- !is.finite(colSums(x[, cols, drop = FALSE]))
  }
  if (any(bad))
    bad[bad] <- vapply(which(bad), function(j) !all(is.finite(x[, j])), TRUE)
  bad
}

# Runs the compiled screen on one chunk of candidates and returns its
# statistics, in column order. The caller has checked and sorted the data:
# x is an n x k double matrix of finite candidates, time a non-decreasing
# double vector of length n >= 1, status an integer 0/1 vector of length n,
# base an n x n_base double matrix when added is TRUE (ignored otherwise).
# Workers of a cluster look this function up in the package's namespace, so
# its arguments are rechecked here: a wrong length would make the compiled
# screen write outside R's vectors.
screen_chunk <- function(x, time, status, base, added) {
  n <- length(time)
  if (!is.double(time) || n < 1L || !is.integer(status) ||
      length(status) != n || !is.double(x) || !is.matrix(x) ||
      nrow(x) != n || !is.logical(added) || length(added) != 1L ||
      is.na(added))
    stop("screen_chunk: inconsistent chunk of candidates", call. = FALSE)
  n_base <- 0L
  base_arg <- double(1L)  # not read when there is no base block
  if (added) {
    if (!is.double(base) || !is.matrix(base) || nrow(base) != n)
      stop("screen_chunk: inconsistent base covariates", call. = FALSE)
    n_base <- ncol(base)
    if (n_base > 0L) base_arg <- base
  }
  n_cand <- ncol(x)
  q <- n_base + 1
  if (q > max_covariates || 2 * q^2 + 3 * q + 2 * n > .Machine$integer.max ||
      as.double(n) * n_cand > .Machine$integer.max)
    stop("screen_chunk: chunk too large for one compiled call", call. = FALSE)
  if (n_cand == 0L) return(double(0L))
  out <- .C("coxfitc_",
            n_obs = as.integer(n),
            n_cand = as.integer(n_cand),
            n_base = as.integer(n_base),
            times = time,
            status = status,
            candidates = x,
            base_covariates = base_arg,
            mode = if (added) screen_mode_added else screen_mode_alone,
            work = double(2 * q^2 + 3 * q + 2 * n),
            lr_stats = rep(NA_real_, n_cand),
            NAOK = TRUE, PACKAGE = "quolvin64")
  out$lr_stats
}

# Checks what a chunk brought back. The compiled screen leaves every
# statistic untouched (NA) when it cannot obtain its scratch storage.
screen_take <- function(s, cols, n, q) {
  if (inherits(s, "try-error"))
    qv_stop("a worker of the screen failed: ",
            conditionMessage(attr(s, "condition")))
  if (!is.double(s) || length(s) != length(cols))
    qv_stop("a worker of the screen returned no statistics for candidates ",
            cols[1L], " to ", cols[length(cols)])
  if (length(s) && all(is.na(s) & !is.nan(s))) {
    mb <- 8 * (q + n + n * q + q * q + 2 * q) / 2^20
    qv_stop("cox_screen ran out of memory for its work storage: the ",
            "compiled screen could not obtain its scratch arrays (about ",
            format(signif(mb, 3)), " MB for ", n, " observations and ", q,
            " covariates per fit); free some memory or use a smaller ",
            "'chunk_size'")
  }
  s
}

cox_screen <- function(candidates, time, status, base = NULL,
                       mode = if (is.null(base)) "alone" else "added",
                       cores = 1L, cl = NULL, chunk_size = NULL,
                       progress = interactive(), p_adjust = "BH") {
  mode <- screen_choice(mode, c("alone", "added"), "mode")
  p_adjust <- screen_choice(p_adjust, p.adjust.methods, "p_adjust")
  cores <- check_count(cores, "cores", lower = 1L)
  if (!is.null(cl) && !inherits(cl, "cluster"))
    qv_stop("'cl' must be a cluster made by the parallel package ",
            "(for example parallel::makePSOCKcluster()), not ", class(cl)[1L])
  if (!is.null(chunk_size))
    chunk_size <- check_count(chunk_size, "chunk_size", lower = 1L)
  if (!is.logical(progress) || length(progress) != 1L || is.na(progress))
    qv_stop("'progress' must be TRUE or FALSE")

  time <- check_real(time, "time")
  n <- check_n_obs(length(time))
  status <- check_status(status, n)
  x <- check_matrix(candidates, "candidates", n, finite = FALSE)
  cand_names <- screen_names(x, "V")
  n_cand <- ncol(x)

  added <- mode == "added"
  base_x <- NULL
  base_names <- NULL
  n_base <- 0L
  if (added) {
    if (is.null(base))
      qv_stop("mode \"added\" needs the base covariates in 'base'")
    base_x <- check_matrix(base, "base", n)
    n_base <- ncol(base_x)
    if (n_base + 1L > max_covariates)
      qv_stop("'base' has ", n_base, " columns; at most ",
              max_covariates - 1L, " base covariates are allowed, since ",
              "every fit adds the candidate to them")
    check_fit_size(n, n_base + 1L, "base")
    base_names <- screen_names(base_x, "base")
  } else if (!is.null(base)) {
    warning("'base' is ignored in mode \"alone\"", call. = FALSE)
  }

  # The compiled screen needs non-decreasing times; a stable sort keeps tied
  # observations in their given order.
  ord <- order(time, method = "radix")
  time_s <- time[ord]
  status_s <- status[ord]
  base_s <- if (added) unname(base_x[ord, , drop = FALSE]) else NULL

  stats <- rep(NA_real_, n_cand)
  bad <- screen_bad_columns(x)
  if (any(bad))
    warning(sum(bad), " candidate(s) with missing or infinite values: ",
            "their statistic is NA", call. = FALSE)
  ok <- which(!bad)
  n_ok <- length(ok)

  if (n_ok > 0L) {
    workers <- if (!is.null(cl)) length(cl) else cores
    use_fork <- is.null(cl) && cores > 1L
    if (use_fork && .Platform$OS.type == "windows") {
      warning("'cores' > 1 needs forked workers, which Windows does not ",
              "have: the screen runs serially (use 'cl' for a cluster)",
              call. = FALSE)
      use_fork <- FALSE
      workers <- 1L
    }
    chunk <- if (!is.null(chunk_size)) chunk_size else {
      size <- max(1, floor(screen_chunk_doubles / n))
      if (progress)
        size <- min(size, max(1, ceiling(n_ok / screen_progress_chunks)))
      if (workers > 1L) size <- min(size, max(1, ceiling(n_ok / workers)))
      size
    }
    # One chunk is one vector passed through .C.
    chunk <- as.integer(max(1, min(chunk, n_ok,
                                   floor(.Machine$integer.max / n))))
    starts <- seq.int(1L, n_ok, by = chunk)
    chunks <- lapply(starts, function(s) ok[s:min(s + chunk - 1L, n_ok)])
    n_chunks <- length(chunks)
    q <- n_base + 1L

    pb <- NULL
    if (progress) {
      pb <- txtProgressBar(min = 0, max = n_chunks, style = 3)
      on.exit(close(pb), add = TRUE)
    }
    run_chunk <- function(cols)
      screen_chunk(x[ord, cols, drop = FALSE], time_s, status_s, base_s,
                   added)
    # Parallel runs hand out the chunks in batches; the bar moves after each.
    batch_size <- workers * max(1L, ceiling(n_chunks /
                                  (workers * screen_progress_batches)))
    batches <- split(seq_len(n_chunks),
                     (seq_len(n_chunks) - 1L) %/% batch_size)

    if (!is.null(cl)) {
      # Each worker gets only its chunk and loads the package itself.
      worker <- function(job) {
        run <- utils::getFromNamespace("screen_chunk", "quolvin64")
        run(job$x, job$time, job$status, job$base, job$added)
      }
      environment(worker) <- baseenv()
      for (b in batches) {
        jobs <- lapply(chunks[b], function(cols)
          list(x = unname(x[ord, cols, drop = FALSE]), time = time_s,
               status = status_s, base = base_s, added = added))
        res <- tryCatch(parallel::clusterApply(cl, jobs, worker),
                        error = function(e)
                          qv_stop("a worker of 'cl' failed: ",
                                  conditionMessage(e)))
        rm(jobs)
        for (i in seq_along(b))
          stats[chunks[[b[i]]]] <- screen_take(res[[i]], chunks[[b[i]]], n, q)
        if (!is.null(pb)) setTxtProgressBar(pb, max(b))
      }
    } else if (use_fork) {
      if (!progress) batches <- list(seq_len(n_chunks))
      for (b in batches) {
        res <- parallel::mclapply(chunks[b], run_chunk, mc.cores = cores,
                                  mc.preschedule = TRUE)
        for (i in seq_along(b)) {
          if (is.null(res[[i]]))
            qv_stop("a forked worker of the screen ended without a result ",
                    "(it may have run out of memory)")
          stats[chunks[[b[i]]]] <- screen_take(res[[i]], chunks[[b[i]]], n, q)
        }
        if (!is.null(pb)) setTxtProgressBar(pb, max(b))
      }
    } else {
      for (k in seq_len(n_chunks)) {
        stats[chunks[[k]]] <- screen_take(run_chunk(chunks[[k]]),
                                          chunks[[k]], n, q)
        if (!is.null(pb)) setTxtProgressBar(pb, k)
      }
    }
  }

  failed <- is.nan(stats)
  if (any(failed)) {
    warning(sum(failed), " candidate(s) whose fit could not run or failed ",
            "numerically: their statistic is NA", call. = FALSE)
    stats[failed] <- NA_real_
  }

  p_value <- pchisq(stats, 1, lower.tail = FALSE)
  out <- data.frame(candidate = cand_names, statistic = stats,
                    p_value = p_value,
                    p_adjusted = p.adjust(p_value, method = p_adjust),
                    stringsAsFactors = FALSE)
  attr(out, "mode") <- mode
  attr(out, "n_obs") <- n
  attr(out, "n_events") <- sum(status)
  attr(out, "base") <- base_names
  attr(out, "p_adjust") <- p_adjust
  class(out) <- c("cox_screen", "data.frame")
  out
}

# Attribute of a screen, read exactly (attr() would match "n" to "names").
screen_attr <- function(x, which) attr(x, which, exact = TRUE)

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
  paste0("Cox likelihood-ratio screen, ", what, ": ",
         if (is.null(n)) "?" else n, " observations, ",
         if (is.null(ev)) "?" else ev, " events")
}

print.cox_screen <- function(x, n = 10L, digits = 4L, ...) {
  m <- nrow(x)
  cat(screen_header(x), ", ", m, " candidate", if (m != 1L) "s", "\n",
      sep = "")
  if (m == 0L) return(invisible(x))
  top <- head(order(x$p_value, na.last = TRUE), max(0L, n))
  if (length(top)) {
    adj <- screen_attr(x, "p_adjust")
    cat("Top ", length(top), " by p-value",
        if (!is.null(adj)) paste0(" (adjusted: ", adj, ")"), ":\n", sep = "")
    show <- data.frame(
      candidate = x$candidate[top],
      statistic = format(x$statistic[top], digits = digits),
      p_value = format.pval(x$p_value[top], digits = digits),
      p_adjusted = format.pval(x$p_adjusted[top], digits = digits),
      stringsAsFactors = FALSE)
    print(show, row.names = FALSE, right = TRUE)
  }
  if (m > length(top))
    cat("... ", m - length(top), " more candidate",
        if (m - length(top) != 1L) "s", "\n", sep = "")
  invisible(x)
}

summary.cox_screen <- function(object, alpha = 0.05, ...) {
  if (!is.numeric(alpha) || length(alpha) != 1L || !is.finite(alpha) ||
      alpha <= 0 || alpha >= 1)
    qv_stop("'alpha' must be a single number between 0 and 1")
  hit <- !is.na(object$p_adjusted) & object$p_adjusted <= alpha
  hits <- object$candidate[hit][order(object$p_value[hit])]
  stat <- object$statistic[!is.na(object$statistic)]
  structure(list(header = screen_header(object),
                 p_adjust = screen_attr(object, "p_adjust"),
                 alpha = alpha,
                 n_candidates = nrow(object),
                 n_na = sum(is.na(object$statistic)),
                 n_hits = length(hits),
                 hits = hits,
                 statistic = if (length(stat)) quantile(stat) else NULL),
            class = "summary.cox_screen")
}

print.summary.cox_screen <- function(x, max_names = 10L, digits = 4L, ...) {
  cat(x$header, "\n", sep = "")
  cat("Candidates: ", x$n_candidates, ", with NA statistic: ", x$n_na, "\n",
      sep = "")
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
  if (!is.null(x$statistic)) {
    cat("Statistic:\n")
    q <- x$statistic
    names(q) <- c("Min", "Q1", "Median", "Q3", "Max")
    print(signif(q, digits))
  }
  invisible(x)
}

as.data.frame.cox_screen <- function(x, row.names = NULL, optional = FALSE,
                                     ...) {
  cols <- names(x)
  out <- structure(unclass(x)[cols], names = cols,
                   row.names = attr(x, "row.names"), class = "data.frame")
  if (!is.null(row.names)) attr(out, "row.names") <- row.names
  out
}

# -log10 of the p-value of each statistic, taken on the log scale so that
# very large statistics do not underflow to p = 0.
screen_minus_log10_p <- function(stat)
  -pchisq(stat, 1, lower.tail = FALSE, log.p = TRUE) / log(10)

# Draws the plot frame; graphical arguments of the caller override the
# defaults (a 'main' of the caller replaces the default title).
screen_frame <- function(defaults, dots)
  do.call(plot, utils::modifyList(defaults, dots))

plot.cox_screen <- function(x, type = c("manhattan", "qq"), alpha = 0.05,
                            ...) {
  type <- match.arg(type)
  stat <- x$statistic
  adj <- screen_attr(x, "p_adjust")
  if (!any(!is.na(stat))) {
    plot.new()
    title(main = "Cox screen: no statistics to plot")
    return(invisible(x))
  }
  if (type == "manhattan") {
    y <- screen_minus_log10_p(stat)
    hit <- !is.na(x$p_adjusted) & x$p_adjusted <= alpha
    # Headroom above the highest point for the legend.
    top <- max(y, na.rm = TRUE)
    screen_frame(list(x = seq_along(stat), y = y, type = "n",
                      xlab = "Candidate index",
                      ylab = expression(-log[10](p)),
                      ylim = c(0, if (top > 0) 1.12 * top else 1),
                      main = "Cox likelihood-ratio screen"), list(...))
    points(which(!hit), y[!hit], pch = 20, col = "grey40")
    if (any(hit)) {
      points(which(hit), y[hit], pch = 19, col = "firebrick")
      # The weakest hit: every candidate on or above it has adjusted
      # p <= alpha (adjusted p grows with the raw p).
      line_y <- screen_minus_log10_p(min(stat[hit]))
      abline(h = line_y, lty = 2, col = "firebrick")
      legend("topright", bty = "n", lty = 2, col = "firebrick",
             legend = paste0("adjusted p <= ", format(alpha),
                             if (!is.null(adj)) paste0(" (", adj, ")")))
    }
  } else {
    obs <- sort(stat)
    expected <- qchisq(ppoints(length(obs)), 1)
    screen_frame(list(x = expected, y = obs, pch = 20,
                      xlab = expression("Expected " * chi[1]^2 * " quantile"),
                      ylab = "Observed statistic",
                      main = "Cox screen: QQ plot"), list(...))
    abline(0, 1, lty = 2, col = "firebrick")
  }
  invisible(x)
}
