# The fork backend of cox_screen().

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
screen_run_fork <- function(plan, src, setup, on_result, pool) {
  id <- screen_new_id()
  cores <- min(pool, length(plan))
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
# worker runs on the stack of the session's call that forked it, so the
# chunk runs under screen_worker_run(): a handler of the caller's must not
# act on its conditions in the worker (its warnings travel with its
# result, see screen_run_job()).
screen_fork_serve <- function(k, plan, src, setup, id) {
  send <- parallel_internal("sendMaster")
  con <- file("stdin", "rb")
  while (k > 0L) {
    job <- list(chunk = k, cols = plan[[k]], src = src)
    value <- screen_worker_run(job, setup)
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
