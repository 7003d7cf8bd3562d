# The backends of cox_screen() and what they share.
#
# A backend runs the chunks 1..K of a plan and calls on_result(k, value)
# in the main session as each chunk's result arrives, checked by
# screen_check_result(). Every backend has the signature
#   run(plan, src, setup, on_result, pool)
# where 'pool' is what it runs on: NULL (serial), the number of forked
# workers (fork), the number of workers of the user's future plan (future)
# or the cluster of the parallel package (cluster). The backends are
# chosen from screen_backends, by screen_choose_backend().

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
# The warnings raised meanwhile (by a reader function, say) are muffled
# here and travel with the result, as its element 'warnings', so that
# every backend hands them to the session in the same way
# (screen_relay_warnings()).
screen_run_job <- function(job, setup) {
  warned <- list()
  res <- withCallingHandlers({
    x <- job$block
    if (is.null(x)) x <- screen_source_read(job$src, job$cols, setup$rows)
    job$block <- NULL
    if (nrow(x) != setup$ctx$n)
      qv_stop("the candidate block has ", nrow(x), " rows for ",
              setup$ctx$n, " subjects", argument = "candidates")
    res <- screen_run_chunk(x, setup, job$cols)
    len <- length(x)
    rm(x)
    screen_collect(screen_block_garbage(len))
    res
  }, warning = function(w) {
    w$call <- NULL
    warned[[length(warned) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  if (length(warned)) res$warnings <- warned
  res
}

# ---------------------------------------------------------------------------
# Conditions of a chunk: warnings, messages, errors and interrupts.
#
# A chunk's conditions are handled in three places: in the job itself by
# screen_run_job(), which muffles the chunk's warnings and returns them
# with its result; in a worker by screen_worker_run(), around the job; and
# in the session by screen_check_result(), on what came back, and by
# screen_relay_warnings(), which signals each distinct warning once per
# screen as the results arrive. Warnings thus reach the caller in the same
# way on every backend. The backends use them as follows:
#   serial   no worker: the chunk's messages and errors reach the caller as
#            they are signalled, not as a worker's failure.
#   fork     screen_worker_run(): messages are dropped and an error comes
#            back as a try-error, which screen_check_result() turns into
#            the screen's error; an interrupt in a worker ends it, and
#            whatever ends the screen kills its workers.
#   future   screen_worker_run() in each future, on each of its chunks, as
#            for fork; a future that fails as a whole is the screen's error.
#   cluster  screen_worker_run() on the nodes, as for fork. Results of an
#            interrupted screen are told apart by their tags.
# A backend that should treat its chunks' conditions like another's does
# it by running its chunks through screen_worker_run() and its results
# through screen_check_result().

# Runs a job in a worker: screens it with its warnings and messages dropped
# and returns its result, or its error as a try-error.
screen_worker_run <- function(job, setup)
  try(screen_worker_quiet(screen_run_job(job, setup)), silent = TRUE)

screen_worker_quiet <- function(expr) withCallingHandlers(expr,
  warning = function(w) invokeRestart("muffleWarning"),
  message = function(m) invokeRestart("muffleMessage"))

# Signals in the session the warnings that came back with a chunk's
# result, each distinct message once per screen: 'seen' is an environment
# that holds the messages signalled so far.
screen_relay_warnings <- function(warned, seen) {
  for (w in warned) {
    msg <- conditionMessage(w)
    if (!is.null(seen[[msg]])) next
    seen[[msg]] <- TRUE
    warning(w)
  }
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

screen_new_id <- function() {
  screen_state$count <- screen_state$count + 1
  # No random numbers: a screen leaves the session's random stream alone.
  sprintf("%d-%.0f-%.6f", Sys.getpid(), screen_state$count,
          as.numeric(Sys.time()))
}

# The backends by name; each has the signature
# run(plan, src, setup, on_result, pool). Each entry looks its runner up
# when it is called, so the list does not depend on the order in which the
# package's files are loaded.
screen_backends <- list(
  serial = function(...) screen_run_serial(...),
  fork = function(...) screen_run_fork(...),
  future = function(...) screen_run_future(...),
  cluster = function(...) screen_run_cluster(...))

# Chooses the backend: a cluster given in 'cl', forked workers for
# 'cores' > 1, the user's future plan when it has more than one worker,
# and otherwise this session. Returns its name and its pool.
screen_choose_backend <- function(opts, n_chunks) {
  if (!is.null(opts$cl)) return(list(name = "cluster", pool = opts$cl))
  cores <- screen_cap_cores(opts$cores, n_chunks)
  if (cores > 1L) return(list(name = "fork", pool = cores))
  workers <- screen_future_workers()
  if (opts$cores == 1L && workers > 1L)
    return(list(name = "future", pool = workers))
  list(name = "serial", pool = NULL)
}

# Runs the plan on the chosen backend.
screen_dispatch <- function(plan, src, setup, opts, on_result) {
  b <- screen_choose_backend(opts, length(plan))
  screen_backends[[b$name]](plan, src, setup, on_result, b$pool)
}

# The cores this session may use, as parallelly::availableCores() counts
# them. Its count of the cores in the session's CPU affinity runs the
# external command nproc, which forks the session (about 10 ms, more in a
# large session): that count is taken once per process and kept.
screen_available_cores <- function() {
  methods <- eval(formals(parallelly::availableCores)$methods,
                  envir = asNamespace("parallelly"))
  if (!"nproc" %in% methods)
    return(parallelly::availableCores(methods = methods))
  if (is.null(screen_state$nproc))
    screen_state$nproc <- parallelly::availableCores(methods = "nproc",
                                                     which = "all")
  n <- c(parallelly::availableCores(methods = setdiff(methods, "nproc")),
         screen_state$nproc)
  as.integer(min(n[!is.na(n) & n >= 1]))
}

# 'cores' beyond the chunks of the screen or the cores of the machine would
# only start idle workers (and too many of them exhaust the descriptors a
# session can watch), so it is capped, with a message.
screen_cap_cores <- function(cores, n_chunks) {
  if (cores == 1L) return(1L)
  if (.Platform$OS.type == "windows") {
    qv_warn("'cores' > 1 needs forked workers, which Windows does not ",
            "have: the screen runs serially (use 'cl' or a future plan)",
            argument = "cores", class = "quolvin64_ignored_argument")
    return(1L)
  }
  avail <- screen_available_cores()
  cap <- as.integer(min(cores, n_chunks, avail))
  if (cap < cores)
    message("cox_screen: 'cores' = ", cores, " is more than the ",
            if (n_chunks < avail) paste(n_chunks, "chunks of the screen")
            else paste(avail, "available cores"), ": using ", cap)
  cap
}
