# The fork backend of cox_screen().

# Forked workers: 'cores' processes forked from this session for this
# screen. Each inherits the source and the setup as they are at its fork,
# so it is told only the numbers of its chunks, and reads each chunk's
# block from the memory it shares with the session. A worker starts on its
# first chunk as soon as it is forked; between two forks the session takes
# the results that have come back, so that the first workers do not wait
# for the last to be forked.
#
# Each worker holds its next chunk's number before it finishes its current
# chunk (written ahead to its standard input), so that it never waits for
# the session, which shares the cores with the workers and may be slow to
# answer. Only while more chunks are left than there are workers: the last
# chunks go, one by one, to whichever worker returns a result first, so
# that the workers finish together. Each result comes back tagged with its
# screen and chunk and is checked on arrival; a worker that exits without
# a result died. Whatever ends the screen (its end, an error, an interrupt)
# ends its workers.
screen_run_fork <- function(plan, src, setup, on_result, pool) {
  run <- new.env(parent = emptyenv())
  run$id <- screen_new_id()
  run$pids <- integer(0)  # 0: gone; negative: told to stop
  run$busy <- integer(0)  # each worker's current chunk, 0 when it has none
  run$ahead <- integer(0) # the chunk it holds next, 0 when none
  run$workers <- min(pool, length(plan))
  run$next_k <- 1L
  run$left <- length(plan)
  on.exit(screen_fork_stop(run$pids))
  for (i in seq_len(run$workers)) {
    run$pids[i] <- screen_fork_worker(run$next_k, plan, src, setup, run$id)
    run$busy[i] <- run$next_k
    run$ahead[i] <- 0L
    run$next_k <- run$next_k + 1L
    screen_fork_ahead(run, i, length(plan))
    screen_fork_take(run, plan, on_result, wait = 0)
  }
  while (run$left > 0L) screen_fork_take(run, plan, on_result, wait = 1)
}

# Writes worker i's next chunk ahead when it holds none and more chunks are
# left than there are workers.
screen_fork_ahead <- function(run, i, n_chunks) {
  if (run$ahead[i] > 0L || n_chunks - run$next_k + 1L <= run$workers) return()
  run$ahead[i] <- run$next_k
  run$next_k <- run$next_k + 1L
  screen_fork_send(run$pids[i], run$ahead[i])
}

# Takes the results of the workers of 'run' that have one, waiting at most
# 'wait' seconds for the first (0: only those ready now; with a positive
# wait, until one is ready). A worker whose result came moves on to the
# chunk it holds, or is handed the next chunk or told to stop, and is
# written its following chunk ahead.
screen_fork_take <- function(run, plan, on_result, wait) {
  for (pid in screen_fork_ready(run$pids[run$busy > 0L], wait)) {
    i <- match(pid, run$pids)
    k <- run$busy[i]
    r <- parallel_internal("readChild")(pid)
    if (!is.raw(r)) {
      run$pids[i] <- 0L  # gone already
      screen_fork_died(k, plan)
    }
    value <- screen_fork_check(r, run$id, k, plan)
    if (run$ahead[i] > 0L) {
      run$busy[i] <- run$ahead[i]
      run$ahead[i] <- 0L
    } else {
      nk <- if (run$next_k <= length(plan)) run$next_k else 0L
      run$busy[i] <- nk
      screen_fork_send(pid, nk)
      if (nk > 0L) run$next_k <- nk + 1L
      else run$pids[i] <- -pid  # told to stop: ended by screen_fork_stop()
    }
    if (run$busy[i] > 0L) screen_fork_ahead(run, i, length(plan))
    on_result(k, value)
    run$left <- run$left - 1L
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
# worker runs on the stack of the session's call that forked it, so the
# chunk runs under screen_worker_run(): a handler of the caller's must not
# act on its conditions in the worker (its warnings travel with its
# result, see screen_run_job()).
screen_fork_serve <- function(k, plan, src, setup, id) {
  send <- parallel_internal("sendMaster")
  con <- file("stdin", "rb")
  screen_block_reuse()
  while (k > 0L) {
    job <- list(chunk = k, cols = plan[[k]], src = src)
    value <- screen_worker_run(job, setup)
    send(list(screen = id, chunk = k, value = value), raw.asis = FALSE)
    k <- readBin(con, "integer", 1L)
    if (length(k) != 1L || is.na(k)) k <- 0L
  }
}

# Process ids of the workers among 'pids' that have a result (or have
# exited): with wait = 0 those ready now (possibly none), else waiting
# until there is one.
screen_fork_ready <- function(pids, wait) {
  if (!length(pids)) return(integer(0))
  select <- parallel_internal("selectChildren")
  repeat {
    ready <- select(pids, if (wait > 0) wait else 0)
    if (is.integer(ready)) return(ready)
    if (!isTRUE(ready))
      qv_stop("the forked workers of the screen were lost")
    if (wait == 0) return(integer(0))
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
# backend uses directly (they are not exported), looked up once per
# session: a lookup costs about as much as handing a worker its chunk.
parallel_internal <- function(name) {
  f <- screen_state$parallel[[name]]
  if (is.null(f)) {
    f <- utils::getFromNamespace(name, "parallel")
    screen_state$parallel[[name]] <- f
  }
  f
}
