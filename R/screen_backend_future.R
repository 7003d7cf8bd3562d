# The future backend of cox_screen(): the user's future plan, with 'pool'
# workers.
#
# Each future carries its own jobs only: the blocks of its chunks (read
# here, for sources that cannot travel) or the source's small description
# and the chunks' columns, the screen's setup (the subjects' times, status,
# base covariates and rows) and a function whose environment is the base
# environment, so that nothing of this session travels with it. A worker
# gets its next future as soon as the result of its last one is in.
#
# A future costs far more than a chunk's message to a cluster: on R's
# socket clusters (multisession, cluster) about 50 ms of waiting per future
# was measured, for the messages that the future package exchanges with
# the worker, and on a batch scheduler every future is a job that starts a
# session of its own. So a future holds a group of whole consecutive
# chunks. On a plan whose workers stay up (multisession, cluster,
# multicore) each new future takes a share of the chunks left, about
# 1 / pool of them (guided self-scheduling): large groups first, smaller
# ones towards the end, so that the workers finish together, with about
# four futures per worker; the first wave takes a third of that, so that
# the last worker to get its first future does not wait long. On any other plan there are as many futures as
# workers, each with an equal share. The chunks, and so the bits, are the
# same on every plan; results, out_file and progress move future by
# future.
#
# Whatever ends the screen early cleans up (screen_future_discard()): the
# jobs of a batch scheduler are killed and their registries removed; other
# futures are waited for after an error, and after an interrupt collected
# when they are done, or cancelled where the future package can.
screen_run_future <- function(plan, src, setup, on_result, pool) {
  remote <- screen_source_remote(src)
  batch <- screen_future_batch()
  groups <- if (batch) screen_future_groups(length(plan), pool) else list()
  left <- seq_along(plan)
  # The chunks of the next future.
  take <- function() {
    if (batch) return(groups[[length(running) + done + 1L]])
    # The first futures go out one after another, each worker waiting for
    # those before it: they are smaller, about a third of a share each.
    parts <- if (done == 0L) 3L * pool - length(running) else pool
    size <- max(1L, ceiling(length(left) / parts))
    ks <- left[seq_len(size)]
    left <<- left[-seq_len(size)]
    ks
  }
  more <- function() if (batch) length(running) + done < length(groups)
                     else length(left) > 0L
  done <- 0L
  worker <- function(jobs, setup) {
    run <- utils::getFromNamespace("screen_worker_run", "quolvin64")
    lapply(jobs, run, setup = setup)
  }
  environment(worker) <- baseenv()
  running <- list()  # futures, named by their first chunk
  chunks <- list()   # the chunks of each running future, by the same name
  launch <- function() {
    ks <- take()
    jobs <- lapply(ks, screen_job, plan = plan, src = src,
                   remote = remote, setup = setup, local = FALSE)
    key <- as.character(ks[1L])
    chunks[[key]] <<- ks
    # One global: the future package sends each global in a message of
    # its own and waits for its reply.
    f <- tryCatch(future::future(
      quote(job[[1L]](job[[2L]], job[[3L]])), substitute = FALSE,
      globals = list(job = list(worker, jobs, setup)), seed = NULL,
      label = paste0("cox_screen-", key)), error = function(e) {
        cols <- unlist(plan[ks], use.names = FALSE)
        qv_stop("the future plan could not start the screen of candidates ",
                cols[1L], " to ", cols[length(cols)], ": ",
                conditionMessage(e))
      })
    running[[key]] <<- f
  }
  on.exit(screen_future_discard(running, wait = FALSE))
  tryCatch({
    while (length(running) < pool && more()) launch()
    poll <- screen_future_poller()
    while (length(running)) {
      key <- poll(running)
      f <- running[[key]]
      ks <- chunks[[key]]
      running[[key]] <- chunks[[key]] <- NULL
      done <- done + 1L
      values <- screen_future_value(f, ks, plan)
      if (more()) launch()
      for (i in seq_along(ks))
        on_result(ks[i], screen_check_result(values[[i]], ks[i], plan))
    }
  }, error = function(e) {
    screen_future_discard(running, wait = TRUE)
    running <<- list()
    stop(e)
  })
}

# Chunks 1..n_chunks in as many groups of consecutive chunks as the plan
# has workers (one chunk each when there are fewer chunks), for a batch
# plan.
screen_future_groups <- function(n_chunks, workers) {
  if (n_chunks <= workers) return(as.list(seq_len(n_chunks)))
  unname(split(seq_len(n_chunks),
               ceiling(seq_len(n_chunks) * workers / n_chunks)))
}

# Whether the user's plan starts a session for every future (a batch
# scheduler, callr, ...) rather than keeping its workers up.
screen_future_batch <- function() {
  !inherits(future::plan("next"), c("cluster", "multicore", "uniprocess"))
}

# A function that waits for one of the running futures to be resolved and
# returns its key. It polls: an interval of 1 ms at first, then about a
# fiftieth of the time a future has taken so far (from 1 ms to 1 s), so
# that a worker waits for its next chunk a small part of a chunk's time.
screen_future_poller <- function() {
  started <- proc.time()[["elapsed"]]
  finished <- 0L
  function(running) {
    t0 <- proc.time()[["elapsed"]]
    each <- if (finished) (t0 - started) / finished else 0
    wait <- min(1, max(0.001, each / 50))
    repeat {
      for (key in names(running))
        if (future::resolved(running[[key]], timeout = 0)) {
          finished <<- finished + 1L
          return(key)
        }
      Sys.sleep(wait)
    }
  }
}

# The results of a resolved future of the chunks 'ks': one per chunk. A
# future that fails as a whole (its worker died, say) stops the screen.
screen_future_value <- function(f, ks, plan) {
  values <- tryCatch(future::value(f), error = function(e) {
    screen_future_kill_job(f)  # the registry of a job that failed
    cols <- unlist(plan[ks], use.names = FALSE)
    qv_stop("a worker of the future plan failed on candidates ", cols[1L],
            " to ", cols[length(cols)], ": ", conditionMessage(e))
  })
  if (!is.list(values) || length(values) != length(ks))
    values <- vector("list", length(ks))  # reported per chunk as missing
  values
}

# Drops the running futures of a screen that ends early. A job of a
# batch scheduler (a future of future.batchtools) is killed and its
# registry removed, since it may wait in the queue or run for long; any
# other future is waited for and its value dropped when 'wait' is TRUE
# (after an error: its chunks end soon), and otherwise collected if it is
# resolved and cancelled where the future package can cancel a future.
screen_future_discard <- function(running, wait) {
  ns <- asNamespace("future")
  cancel <- if (exists("cancel", envir = ns)) get("cancel", envir = ns)
  for (f in running) {
    if (screen_future_kill_job(f)) next
    if (!wait && !is.null(cancel)) try(cancel(f), silent = TRUE)
    if (wait || isTRUE(tryCatch(future::resolved(f, timeout = 0),
                                error = function(e) TRUE)))
      try(future::value(f, signal = FALSE), silent = TRUE)
  }
}

# Kills the batch job of future f and removes its registry, through the
# batchtools registry that a future of future.batchtools holds. Returns
# FALSE for any other future.
screen_future_kill_job <- function(f) {
  reg <- if (inherits(f, "BatchtoolsFuture")) f$config$reg
  if (!inherits(reg, "Registry") || !requireNamespace("batchtools",
                                                      quietly = TRUE))
    return(FALSE)
  try(suppressMessages(batchtools::killJobs(reg = reg)), silent = TRUE)
  try(suppressMessages(batchtools::removeRegistry(wait = 0, reg = reg)),
      silent = TRUE)
  TRUE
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
