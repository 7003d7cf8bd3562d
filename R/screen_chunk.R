# The chunk plan and the runners of cox_screen().
#
# The candidates are cut into chunks of columns by a plan that depends on
# the data alone (subjects, candidates, chunk_size), so that every backend
# runs the same compiled calls on the same blocks and gives the same bits:
# in mode "added" the compiled screen fits the base model once per call and
# carries the centred base block from fit to fit, so its statistics depend
# on where the chunks start. A chunk is screened by screen_run_chunk(),
# serially, in forked workers, on a parallel cluster or through any future
# plan, and each result is handed back to the caller as it arrives.

# Mode codes of the compiled screen: 1 fits each candidate alone, any other
# value fits it added to the base covariates.
screen_mode_alone <- 1L
screen_mode_added <- 0L

# The screen's fits: at most 20 iterations from zero coefficients, with the
# tolerances that the compiled screen passes (the single-precision values of
# 1e-9 and 1.818989e-12, widened to double).
screen_max_iter <- 20L
screen_conv_eps <- 9.999999717180685e-10
screen_chol_tol <- 1.8189889698649875e-12

# Largest number of doubles in one chunk, and the chunk count that the plan
# aims at so that parallel runs can balance their workers, unless chunks
# would hold fewer than screen_chunk_min_doubles values. With 8 workers,
# 128 chunks leave each about 16: the workers that finish last wait for at
# most a sixteenth of their share (64 chunks were measured about 4% slower
# on 8 forked workers, and no faster serially).
screen_chunk_doubles <- 2^22
screen_chunk_target <- 128
screen_chunk_min_doubles <- 2^16

# ---------------------------------------------------------------------------
# Compiled calls. Every call of a compiled entry made by the screen is in
# this section.

# The compiled screen on one chunk: x an n x k double matrix of finite
# candidates, time non-decreasing, status 0/1 integer, base an n x n_base
# double matrix when added is TRUE. Returns the k statistics.
screen_chunk <- function(x, time, status, base, added) {
  n <- length(time)
  if (!is.double(time) || n < 1L || !is.integer(status) ||
      length(status) != n || !is.double(x) || !is.matrix(x) ||
      nrow(x) != n || !is.logical(added) || length(added) != 1L ||
      is.na(added))
    stop("screen_chunk: inconsistent chunk of candidates", call. = FALSE)
  n_base <- 0L
  if (added) {
    if (!is.double(base) || !is.matrix(base) || nrow(base) != n)
      stop("screen_chunk: inconsistent base covariates", call. = FALSE)
    n_base <- ncol(base)
  }
  n_cand <- ncol(x)
  q <- n_base + 1
  if (q > max_covariates || work_length(n, q) > .Machine$integer.max ||
      as.double(n) * n_cand > .Machine$integer.max)
    stop("screen_chunk: chunk too large for one compiled call", call. = FALSE)
  if (n_cand == 0L) return(double(0L))
  out <- entry_coxfitc(time, status, x, if (added) base,
                       if (added) screen_mode_added else screen_mode_alone)
  out$lr_stats
}

# The compiled screen leaves every statistic untouched (NA) when it cannot
# obtain its scratch storage: such a chunk must not pass as a chunk of
# missing values.
screen_check_stats <- function(stat, n, q) {
  if (length(stat) && all(is.na(stat) & !is.nan(stat))) {
    mb <- 8 * (q + n + n * q + q * q + 2 * q) / 2^20
    qv_stop("cox_screen ran out of memory for its work storage: the ",
            "compiled screen could not obtain its scratch arrays (about ",
            format(signif(mb, 3)), " MB for ", n, " observations and ", q,
            " covariates per fit); free some memory or use a smaller ",
            "'chunk_size'")
  }
  stat
}

# The subjects of the screen's fits, sorted by time.
screen_fit_context <- function(time, status) {
  n <- length(time)
  if (!is.double(time) || !is.integer(status) || length(status) != n ||
      n < 1L)
    stop("screen_fit_context: bad time or status", call. = FALSE)
  list(n = as.integer(n), time = time, status = status)
}

# One fit of the default fit entry on p covariates (x, n x p, sorted like
# the context), from zero coefficients with the screen's limit and
# tolerances: unit weights, zero offsets, one stratum and Efron's ties, the
# fit that the compiled screen makes of each model through the same entry.
screen_fit <- function(ctx, x, p, limit = screen_max_iter)
  name_coxfitx(screen_fitter(ctx, p)(x, as.integer(limit)))

# The fits of p covariates on the context, as a function of the covariates
# (n * p doubles) and the limit (an integer), through the shared coxfitx_
# wrapper for repeated fits: the screen makes one such function per chunk
# and model size and calls it once or twice per candidate. Its results are
# read by position (coxfitx_slot).
screen_fitter <- function(ctx, p) {
  if (p > max_covariates || p < 0L)
    stop("screen_fitter: ", p, " covariates", call. = FALSE)
  entry_coxfitx_repeat(ctx$time, ctx$status, p, screen_conv_eps,
                       screen_chol_tol)
}

# ---------------------------------------------------------------------------
# Fits of the candidates of a chunk.

# Fits of the candidates in the columns of x (complete, n x k), each alone
# or added to the base, in the order of the compiled screen: in mode
# "added" the base model first, then each candidate with the base block as
# the previous fit left it centred. Returns a 6 x k matrix with rows
# statistic, coef, se, iterations, converged and aliased.
#
# The fit writes the iteration count only when it converges; result code
# 1000 with the count left at the limit is either a fit that ran out of
# iterations or one that converged in its last iteration right after a
# halved step, and a fit of the same covariates with one more iteration
# tells them apart. The loop body is kept lean: it runs once per candidate.
screen_fit_block <- function(ctx, x, base) {
  k <- ncol(x)
  n <- ctx$n
  n_base <- if (is.null(base)) 0L else ncol(base)
  q <- n_base + 1L
  if (!is.null(base)) {
    b <- screen_fit(ctx, if (n_base) base else double(1L), n_base)
    base_ll <- b$loglik[2L]
    block <- if (n_base) b$covariates else double(0L)
    head <- seq_len(n * n_base)
  }
  fit <- screen_fitter(ctx, q)
  limit <- screen_max_iter
  gain <- coef <- v <- double(k)
  iter <- integer(k)
  conv <- logical(k)
  # Each fit leaves .C's copies of its arrays behind, about 3 q + 5
  # vectors of n doubles: they are collected every 'per' fits.
  per <- max(1L, as.integer(screen_garbage_bytes %/% (8 * n * (3 * q + 5))))
  s_iter <- coxfitx_slot[["max_iter"]]
  s_cov <- coxfitx_slot[["covariates"]]
  s_beta <- coxfitx_slot[["beta"]]
  s_var <- coxfitx_slot[["var"]]
  s_ll <- coxfitx_slot[["loglik"]]
  s_flag <- coxfitx_slot[["flag"]]
  for (j in seq_len(k)) {
    xj <- if (is.null(base)) x[, j] else c(block, x[, j])
    r <- fit(xj, limit)
    ll <- r[[s_ll]]
    gain[j] <- ll[2L] - (if (is.null(base)) ll[1L] else base_ll)
    coef[j] <- r[[s_beta]][q]
    v[j] <- r[[s_var]][q * q]
    iter[j] <- r[[s_iter]]
    conv[j] <- r[[s_flag]] != 1000L || iter[j] != limit ||
      fit(xj, limit + 1L)[[s_iter]] == limit
    if (!is.null(base)) block <- r[[s_cov]][head]
    if (j %% per == 0L) screen_collect_now()
  }
  iter[!conv] <- limit
  # Twice the gain, the difference formed first, as the compiled screen.
  rbind(2 * gain, coef, sqrt(v), iter, conv, !is.na(v) & v == 0,
        deparse.level = 0)
}

# Whether the candidate's coefficient was dropped as aliased in a fit on
# the freshly centred base, for statistics of the compiled screen that come
# out 0 or not a number: a candidate whose information is 0 (a constant, or
# values so small that their products underflow) leaves the fit at 0.
screen_aliased <- function(ctx, xj, base) {
  if (is.null(base)) {
    fit <- screen_fit(ctx, xj, 1L)
    return(fit$var[1L] == 0)
  }
  n_base <- ncol(base)
  block <- if (n_base) screen_fit(ctx, base, n_base)$covariates else NULL
  q <- n_base + 1L
  fit <- screen_fit(ctx, c(block, xj), q)
  isTRUE(fit$var[q * q] == 0)
}

# Statistics of the screen with or without estimates for the complete
# columns of x, as a list of columns.
screen_fit_complete <- function(x, setup) {
  ctx <- setup$ctx
  base <- if (setup$added) setup$base else NULL
  k <- ncol(x)
  if (setup$estimates) {
    f <- screen_fit_block(ctx, x, base)
    return(list(statistic = f[1L, ], coef = f[2L, ], se = f[3L, ],
                iterations = as.integer(f[4L, ]),
                converged = as.logical(f[5L, ]), aliased = f[6L, ] == 1))
  }
  stat <- screen_chunk(x, ctx$time, ctx$status, setup$base, setup$added)
  screen_check_stats(stat, ctx$n, if (is.null(base)) 1L else ncol(base) + 1L)
  aliased <- logical(k)
  look <- which(is.nan(stat) | abs(stat) <= screen_aliased_stat)
  for (j in look) aliased[j] <- screen_aliased(ctx, x[, j], base)
  list(statistic = stat, aliased = aliased)
}

# Statistics below this size in magnitude are checked for an aliased
# candidate when the screen runs without estimates.
screen_aliased_stat <- 1e-8

# One candidate with missing values, fitted on the subjects where it is
# observed; in mode "added" the base model is refitted on them too.
screen_fit_observed <- function(xj, setup) {
  idx <- which(!is.na(xj))
  status <- setup$ctx$status[idx]
  v <- xj[idx]
  one <- list(n = length(idx), events = sum(status))
  reason <- if (!any(status == 1L)) screen_reasons[["no_events"]]
            else if (length(v) < 2L || all(v == v[1L]))
              screen_reasons[["constant"]]
  if (!is.null(reason)) return(c(one, reason = reason))
  sub <- setup
  sub$ctx <- screen_fit_context(setup$ctx$time[idx], status)
  if (setup$added) sub$base <- setup$base[idx, , drop = FALSE]
  dim(v) <- c(length(v), 1L)
  c(one, screen_fit_complete(v, sub))
}

# ---------------------------------------------------------------------------
# One chunk.

# Reasons for a candidate without a statistic.
screen_reasons <- c(
  missing = "missing values",
  infinite = "infinite values",
  aliased = "singular information matrix: no effect estimable",
  constant = "fewer than 2 distinct values",
  no_events = "no events among the subjects observed",
  failed = "fit failed numerically",
  base = "the base model could not be fitted")

# Screens one block of candidates (n subjects in the sorted order, k
# columns) and returns its columns: statistic, n, events, reason, and with
# estimates coef, se, iterations, converged, and freq for dosages.
screen_run_chunk <- function(x, setup) {
  k <- ncol(x)
  res <- screen_results_init(k, setup)
  # Non-finite column sums find the columns that hold a missing or
  # infinite value (or whose sum overflows) without copying the block.
  odd <- which(!is.finite(colSums(x)))
  has_inf <- vapply(odd, function(j) any(is.infinite(x[, j])), TRUE)
  has_na <- vapply(odd, function(j) anyNA(x[, j]), TRUE)
  res$reason[odd[has_inf]] <- screen_reasons[["infinite"]]
  na_cols <- odd[has_na & !has_inf]
  if (setup$missing == "na") res$reason[na_cols] <- screen_reasons[["missing"]]
  complete <- if (length(odd)) seq_len(k)[-odd[has_inf | has_na]]
              else seq_len(k)
  if (length(complete)) {
    xc <- if (length(complete) == k) x else x[, complete, drop = FALSE]
    res <- screen_fill(res, complete, screen_fit_complete(xc, setup), x)
    if (!is.null(res$freq))
      res$freq[complete] <- colSums(xc) / (2 * nrow(x))
  }
  if (setup$missing == "omit") {
    for (j in na_cols) {
      xj <- x[, j]
      res <- screen_fill(res, j, screen_fit_observed(xj, setup), x)
      if (!is.null(res$freq))
        res$freq[j] <- sum(xj, na.rm = TRUE) / (2 * sum(!is.na(xj)))
    }
  }
  res
}

# Copies the fits of columns 'cols' into the chunk's result; a fit whose
# candidate was aliased or whose statistic is not a number keeps an NA
# statistic with its reason.
screen_fill <- function(res, cols, fit, x) {
  for (nm in c("n", "events", "reason"))
    if (!is.null(fit[[nm]])) res[[nm]][cols] <- fit[[nm]]
  if (is.null(fit$statistic)) return(res)
  res$statistic[cols] <- fit$statistic
  if (!is.null(fit$coef) && !is.null(res$coef))
    for (nm in c("coef", "se", "iterations", "converged"))
      res[[nm]][cols] <- fit[[nm]]
  aliased <- cols[fit$aliased]
  for (j in aliased) {
    v <- x[, j]
    v <- v[!is.na(v)]
    res$reason[j] <- if (all(v == v[1L])) screen_reasons[["constant"]]
                     else screen_reasons[["aliased"]]
  }
  failed <- cols[is.nan(fit$statistic) & !fit$aliased]
  res$reason[failed] <- screen_reasons[["failed"]]
  bad <- c(aliased, failed)
  if (length(bad)) {
    res$statistic[bad] <- NA_real_
    if (!is.null(res$coef)) res$coef[bad] <- res$se[bad] <- NA_real_
  }
  res
}

# ---------------------------------------------------------------------------
# Jobs: what a worker gets and what it returns.

# The job of chunk k: its columns and either the block itself (read here,
# for sources that cannot travel) or the source for the worker to read.
screen_job <- function(k, plan, src, remote, setup, local) {
  cols <- plan[[k]]
  if (local || !is.null(remote))
    return(list(chunk = k, cols = cols, src = if (local) src else remote))
  list(chunk = k, cols = cols,
       block = screen_source_read(src, cols, setup$rows))
}

# Runs a job wherever it is: reads its block if it has none, screens it.
screen_run_job <- function(job, setup) {
  x <- job$block
  if (is.null(x)) x <- screen_source_read(job$src, job$cols, setup$rows)
  job$block <- NULL
  if (nrow(x) != setup$ctx$n)
    stop("the candidate block has ", nrow(x), " rows for ", setup$ctx$n,
         " subjects", call. = FALSE)
  res <- screen_run_chunk(x, setup)
  len <- length(x)
  rm(x)
  screen_collect(len, setup$estimates)
  res
}

# Every fit leaves behind the copies that .C made of its arguments: about
# two blocks a chunk for the compiled screen and eight with estimates.
# Once about screen_garbage_bytes of them have gathered they are collected
# (young objects only), where R's own trigger would let them grow with the
# session's memory, by hundreds of MB next to a large matrix. A block that
# outlived collections within its chunk has moved to an older generation,
# which young-only collections leave alone: once screen_old_bytes of such
# blocks have gathered, everything is collected.
screen_collect <- function(block_len, estimates) {
  if (screen_state$inner > 0) {
    screen_state$inner <- 0
    screen_state$old <- screen_state$old + 8 * block_len
    if (screen_state$old >= screen_old_bytes) {
      screen_state$old <- screen_state$garbage <- 0
      return(invisible(gc(full = TRUE)))
    }
  }
  made <- 8 * block_len * (if (estimates) 8 else 2)
  screen_state$garbage <- screen_state$garbage + made
  if (screen_state$garbage >= screen_garbage_bytes) {
    screen_state$garbage <- 0
    invisible(gc(full = FALSE))
  }
}

screen_garbage_bytes <- 2^24
screen_old_bytes <- 2^24

screen_collect_now <- function() {
  screen_state$garbage <- 0
  screen_state$inner <- screen_state$inner + 1
  invisible(gc(full = FALSE))
}

# Checks what came back for chunk k.
screen_check_result <- function(value, k, plan) {
  cols <- plan[[k]]
  if (inherits(value, "try-error"))
    qv_stop("a worker of the screen failed on candidates ", cols[1L], " to ",
            cols[length(cols)], ": ", screen_error_text(value))
  if (!is.list(value) || length(value$statistic) != length(cols))
    qv_stop("a worker of the screen returned no statistics for candidates ",
            cols[1L], " to ", cols[length(cols)],
            if (is.null(value)) " (it may have run out of memory or died)")
  value
}

screen_error_text <- function(e) {
  cond <- attr(e, "condition")
  if (!is.null(cond)) conditionMessage(cond)
  else sub("\n$", "", sub("^Error[^:]*: ", "", as.character(e)))
}

# ---------------------------------------------------------------------------
# The chunk plan.

# Columns of each chunk, from the number of subjects, of candidates and the
# caller's chunk size only. Left open, chunks hold at most
# screen_chunk_doubles values and number about screen_chunk_target, so
# that up to that many workers get even shares.
screen_plan <- function(n, n_cand, chunk_size = NULL) {
  if (n_cand == 0) return(list())
  size <- if (!is.null(chunk_size)) chunk_size else {
    cap <- max(1, floor(screen_chunk_doubles / n))
    min(cap, max(ceiling(n_cand / screen_chunk_target),
                 ceiling(screen_chunk_min_doubles / n)))
  }
  # One chunk is one vector passed through .C.
  size <- max(1, min(size, n_cand, floor(.Machine$integer.max / n)))
  starts <- seq(1, n_cand, by = size)
  lapply(starts, function(s) seq(s, min(s + size - 1, n_cand)))
}

# ---------------------------------------------------------------------------
# Backends. Each runs chunks 1..K and calls on_result(k, value) in the main
# session as each chunk's result arrives.

screen_run_serial <- function(plan, src, setup, on_result) {
  for (k in seq_along(plan)) {
    job <- screen_job(k, plan, src, NULL, setup, local = TRUE)
    on_result(k, screen_run_job(job, setup))
  }
}

# Forked workers: 'cores' processes forked from this session for this
# screen. Each inherits the source and the setup as they are at its fork,
# so it is told only the number of its next chunk, and reads that chunk's
# block from the memory it shares with the session. A worker starts on its
# first chunk as soon as it is forked, while the next one is forked; every
# later chunk goes to whichever worker returns a result first, and goes out
# before that result is stored, so that the worker is busy again at once.
# Each result comes back tagged with its screen and chunk and is checked
# on arrival; a worker that exits without a result died. Whatever ends the
# screen (its end, an error, an interrupt) ends its workers.
screen_run_fork <- function(plan, src, setup, cores, on_result) {
  id <- screen_new_id()
  cores <- min(cores, length(plan))
  pids <- integer(0)
  on.exit(screen_fork_stop(pids))
  for (i in seq_len(cores))
    pids[i] <- screen_fork_worker(i, plan, src, setup, id)
  busy <- seq_len(cores)
  next_k <- cores + 1L
  left <- length(plan)
  while (left > 0L) {
    for (pid in screen_fork_ready(pids[busy > 0L])) {
      i <- match(pid, pids)
      k <- busy[i]
      r <- parallel_internal("readChild")(pid)
      if (!is.raw(r)) {
        pids[i] <- 0L  # gone already
        screen_fork_died(k, plan)
      }
      value <- screen_fork_check(r, id, k, plan)
      busy[i] <- if (next_k <= length(plan)) next_k else 0L
      screen_fork_send(pid, busy[i])
      if (busy[i] > 0L) next_k <- next_k + 1L
      else pids[i] <- -pid  # told to stop: ended by screen_fork_stop()
      on_result(k, value)
      left <- left - 1L
    }
  }
}

# Forks the worker that starts on chunk k. Returns its process id in this
# session; in the worker it screens chunks until told to stop, and never
# returns.
screen_fork_worker <- function(k, plan, src, setup, id) {
  proc <- parallel_internal("mcfork")()
  if (!inherits(proc, "masterProcess")) return(proc$pid)
  exit <- parallel_internal("mcexit")
  # An error or an interrupt in the worker ends the process: it must never
  # unwind into the session's code that it was forked from.
  on.exit(exit(1L))
  code <- tryCatch({
    screen_fork_serve(k, plan, src, setup, id)
    0L
  }, error = function(e) 1L, interrupt = function(i) 1L)
  exit(code)
}

# The worker's loop: screens chunk k, sends its result tagged with the
# screen and the chunk, and reads the number of its next chunk (0 to stop)
# from the session, which writes it to the worker's standard input. The
# worker runs on the stack of the session's call that forked it, so its
# warnings and messages are dropped here, as a cluster's workers drop
# them: a handler of the caller's must not act on them in the worker.
screen_fork_serve <- function(k, plan, src, setup, id) {
  send <- parallel_internal("sendMaster")
  con <- file("stdin", "rb")
  quiet <- function(expr) withCallingHandlers(expr,
    warning = function(w) invokeRestart("muffleWarning"),
    message = function(m) invokeRestart("muffleMessage"))
  while (k > 0L) {
    job <- list(chunk = k, cols = plan[[k]], src = src)
    value <- try(quiet(screen_run_job(job, setup)), silent = TRUE)
    send(list(screen = id, chunk = k, value = value), raw.asis = FALSE)
    k <- readBin(con, "integer", 1L)
    if (length(k) != 1L || is.na(k)) k <- 0L
  }
}

# Process ids of the workers among 'pids' that have a result (or have
# exited), waiting for one.
screen_fork_ready <- function(pids) {
  select <- parallel_internal("selectChildren")
  repeat {
    ready <- select(pids, 1)
    if (is.integer(ready)) return(ready)
    if (!isTRUE(ready))
      qv_stop("the forked workers of the screen were lost")
  }
}

screen_fork_died <- function(k, plan) {
  cols <- plan[[k]]
  qv_stop("a forked worker of the screen died while screening candidates ",
          cols[1L], " to ", cols[length(cols)], " (it may have run out of ",
          "memory or been killed)")
}

# Unpacks what a worker sent for chunk k and checks that it is this
# screen's result of that chunk.
screen_fork_check <- function(r, id, k, plan) {
  msg <- unserialize(r)
  if (!is.list(msg) || !identical(msg$screen, id) ||
      !identical(msg$chunk, k)) {
    cols <- plan[[k]]
    qv_stop("a forked worker of the screen returned a result for another ",
            "chunk than candidates ", cols[1L], " to ", cols[length(cols)])
  }
  screen_check_result(msg$value, k, plan)
}

# Tells worker 'pid' its next chunk, k, or to stop when k is 0.
screen_fork_send <- function(pid, k) {
  parallel_internal("sendChildStdin")(pid, writeBin(as.integer(k), raw()))
}

# Ends the workers of a screen and waits until they have exited: those told
# to stop (negative ids) exit by themselves, the others (positive) are
# killed; 0 marks one that is gone already.
screen_fork_stop <- function(pids) {
  for (pid in pids[pids > 0L]) tools::pskill(pid, tools::SIGKILL)
  pids <- abs(pids[pids != 0L])
  read <- parallel_internal("readChild")
  select <- parallel_internal("selectChildren")
  waited <- 0
  while (length(pids) && waited < 10) {
    ready <- select(pids, 0.5)
    if (isTRUE(ready)) { waited <- waited + 0.5; next }
    if (!is.integer(ready)) break
    for (pid in ready) if (!is.raw(read(pid))) pids <- setdiff(pids, pid)
  }
}

# The parallel package's functions for forked processes, which the fork
# backend uses directly (they are not exported).
parallel_internal <- function(name) utils::getFromNamespace(name, "parallel")

# A future plan: chunks go out in rounds of two per worker, so that results
# come back (and progress moves) while the screen runs. Sources that cannot
# travel are read here.
screen_run_future <- function(plan, src, setup, workers, on_result) {
  remote <- screen_source_remote(src)
  per_round <- 2L * workers
  ks <- seq_along(plan)
  for (round in split(ks, (ks - 1L) %/% per_round)) {
    jobs <- lapply(round, screen_job, plan = plan, src = src,
                   remote = remote, setup = setup, local = FALSE)
    values <- future.apply::future_lapply(
      jobs, function(job, setup) screen_run_job(job, setup), setup = setup,
      future.seed = NULL, future.scheduling = 1,
      future.packages = "quolvin64")
    rm(jobs)
    for (i in seq_along(round))
      on_result(round[i], screen_check_result(values[[i]], round[i], plan))
  }
}

# The number of workers of the user's future plan, or 1 when there is no
# plan beyond the sequential one. A plan can only have been set once the
# future package is loaded, so a session without it loads nothing.
screen_future_workers <- function() {
  if (!isNamespaceLoaded("future")) return(1L)
  w <- future::nbrOfWorkers()
  if (!is.finite(w)) w <- 64L
  as.integer(max(1, w))
}

# A cluster of the parallel package, each node holding at most one chunk.
# Every job carries a tag naming its screen and its chunk, and every result
# is checked against it on arrival: a result of another screen (one that
# was interrupted, or whose worker was still busy when it stopped) is
# discarded, so it can never be read as this screen's. Results already
# waiting are drained before the first job goes out.
screen_run_cluster <- function(plan, src, setup, cl, on_result) {
  send <- utils::getFromNamespace("sendCall", "parallel")
  recv <- utils::getFromNamespace("recvOneResult", "parallel")
  id <- screen_new_id()
  screen_drain_cluster(cl)
  remote <- screen_source_remote(src)
  worker <- function(job, setup) {
    run <- utils::getFromNamespace("screen_run_job", "quolvin64")
    run(job, setup)
  }
  environment(worker) <- baseenv()
  busy <- integer(length(cl))
  next_k <- 1L
  submit <- function(i) {
    job <- screen_job(next_k, plan, src, remote, setup, local = FALSE)
    screen_cluster_io(send(cl[[i]], worker, list(job, setup),
                           tag = list(screen = id, chunk = next_k)))
    busy[i] <<- next_k
    next_k <<- next_k + 1L
  }
  for (i in seq_len(min(length(cl), length(plan)))) submit(i)
  left <- length(plan)
  while (left > 0L) {
    r <- screen_cluster_io(recv(cl))
    tag <- r$tag
    if (!is.list(tag) || !identical(tag$screen, id)) next  # stale
    i <- r$node
    if (!identical(tag$chunk, busy[i]))
      qv_stop("worker ", i, " of 'cl' returned chunk ", tag$chunk,
              " while it was given chunk ", busy[i], "; stop the cluster ",
              "with parallel::stopCluster() and make a new one")
    busy[i] <- 0L
    on_result(tag$chunk, screen_check_result(r$value, tag$chunk, plan))
    left <- left - 1L
    if (next_k <= length(plan)) submit(i)
  }
}

# Runs one exchange with the cluster; a broken connection means a worker
# died or the cluster was left in a state no screen can use.
screen_cluster_io <- function(expr) {
  tryCatch(expr, error = function(e)
    qv_stop("a worker of 'cl' was lost or its connection broke (",
            conditionMessage(e), "); stop the cluster with ",
            "parallel::stopCluster() and make a new one"))
}

# Reads and drops every result that is already waiting on the nodes'
# connections: leftovers of an interrupted screen.
screen_drain_cluster <- function(cl) {
  for (node in cl) {
    con <- node$con
    if (is.null(con) || !inherits(con, "connection")) next
    repeat {
      ready <- tryCatch(socketSelect(list(con), timeout = 0),
                        error = function(e) FALSE)
      if (!isTRUE(ready)) break
      screen_cluster_io(unserialize(con))
    }
  }
}

screen_state <- new.env(parent = emptyenv())
screen_state$count <- 0
screen_state$garbage <- 0
screen_state$inner <- 0
screen_state$old <- 0

screen_new_id <- function() {
  screen_state$count <- screen_state$count + 1
  # No random numbers: a screen leaves the session's random stream alone.
  sprintf("%d-%.0f-%.6f", Sys.getpid(), screen_state$count,
          as.numeric(Sys.time()))
}
