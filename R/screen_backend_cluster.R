# The cluster backend of cox_screen().

# Every job carries a tag naming its screen and its chunk, and every result
# is checked against it on arrival: a result of another screen (one that
# was interrupted, or whose worker was still busy when it stopped) is
# discarded, so it can never be read as this screen's. Results already
# waiting are drained before the first job goes out.
#
# Every message to or from a worker is marked while it is on its way
# (screen_cluster_io()): an interrupt that cuts one in half leaves the mark,
# and the next screen refuses that cluster at once rather than wait for a
# reply that cannot come. When a worker's chunk fails, the other workers'
# chunks are waited for and their results dropped before the error is
# raised, so that the cluster's next call, of the screen or of the user,
# gets its own reply.
screen_run_cluster <- function(plan, src, setup, on_result, pool) {
  cl <- pool
  send <- utils::getFromNamespace("sendCall", "parallel")
  id <- screen_new_id()
  screen_cluster_check_step(cl)
  screen_drain_cluster(cl)
  remote <- screen_source_remote(src)
  worker <- function(job, setup) {
    run <- utils::getFromNamespace("screen_worker_run", "quolvin64")
    run(job, setup)
  }
  environment(worker) <- baseenv()
  busy <- integer(length(cl))
  next_k <- 1L
  submit <- function(i) {
    job <- screen_job(next_k, plan, src, remote, setup, local = FALSE)
    screen_cluster_io(cl[[i]], send(cl[[i]], worker, list(job, setup),
                                    tag = list(screen = id, chunk = next_k)))
    busy[i] <<- next_k
    next_k <<- next_k + 1L
  }
  tryCatch({
    for (i in seq_len(min(length(cl), length(plan)))) submit(i)
    left <- length(plan)
    while (left > 0L) {
      r <- screen_cluster_recv(cl)
      tag <- r$tag
      if (!is.list(tag) || !identical(tag$screen, id)) next  # stale
      i <- r$node
      if (!identical(tag$chunk, busy[i]))
        qv_stop("worker ", i, " of 'cl' returned chunk ", tag$chunk,
                " while it was given chunk ", busy[i], "; stop the cluster ",
                "with parallel::stopCluster() and make a new one",
                argument = "cl")
      busy[i] <- 0L
      value <- screen_check_result(r$value, tag$chunk, plan)
      on_result(tag$chunk, value)
      left <- left - 1L
      if (next_k <= length(plan)) submit(i)
    }
  }, error = function(e) {
    screen_cluster_settle(cl, busy, id)
    stop(e)
  })
}

# Waits for the chunks still running on the workers of 'cl' ('busy' holds
# each worker's chunk, 0 for none) and drops their results.
screen_cluster_settle <- function(cl, busy, id) {
  while (any(busy > 0L)) {
    r <- tryCatch(screen_cluster_recv(cl), error = function(e) NULL)
    if (is.null(r)) return(invisible())  # a worker is lost: nothing to wait for
    tag <- r$tag
    if (is.list(tag) && identical(tag$screen, id) &&
        identical(tag$chunk, busy[r$node]))
      busy[r$node] <- 0L
  }
}

# The marks of messages on their way, by connection: an entry holds the
# connection's identity and stays if the exchange did not finish.
screen_cluster_cut <- new.env(parent = emptyenv())

screen_cluster_key <- function(node) {
  con <- node$con
  if (is.null(con) || !inherits(con, "connection")) return(NULL)
  as.character(as.integer(con))
}

# Runs one exchange with worker 'node' (evaluates 'expr'), marked while it
# runs; a broken connection means a worker died or the cluster was left in
# a state no screen can use.
screen_cluster_io <- function(node, expr) {
  key <- screen_cluster_key(node)
  if (!is.null(key))
    assign(key, attr(node$con, "conn_id"), envir = screen_cluster_cut)
  value <- tryCatch(expr, error = function(e)
    qv_stop("a worker of 'cl' was lost or its connection broke (",
            conditionMessage(e), "); stop the cluster with ",
            "parallel::stopCluster() and make a new one", argument = "cl"))
  if (!is.null(key)) rm(list = key, envir = screen_cluster_cut)
  value
}

# Refuses a cluster with a worker whose last message was cut in half.
screen_cluster_check_step <- function(cl) {
  for (i in seq_along(cl)) {
    key <- screen_cluster_key(cl[[i]])
    if (is.null(key) || is.null(id <- screen_cluster_cut[[key]])) next
    if (!identical(id, attr(cl[[i]]$con, "conn_id"))) next  # another one
    qv_stop("worker ", i, " of 'cl' is out of step: an interrupted screen ",
            "cut a message to or from it in half; stop the cluster with ",
            "parallel::stopCluster() and make a new one", argument = "cl")
  }
}

# The next result from any worker of 'cl': list(value, node, tag). Socket
# workers are read here, each read marked; others through the parallel
# package.
screen_cluster_recv <- function(cl) {
  cons <- lapply(cl, function(node) node$con)
  if (!all(vapply(cons, inherits, TRUE, "connection"))) {
    recv <- utils::getFromNamespace("recvOneResult", "parallel")
    return(screen_cluster_io(NULL, recv(cl)))
  }
  repeat {
    ready <- socketSelect(cons)
    if (length(ready) && any(ready)) break
  }
  i <- which.max(ready)
  msg <- screen_cluster_io(cl[[i]], unserialize(cons[[i]]))
  list(value = msg$value, node = i, tag = msg$tag)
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
      screen_cluster_io(node, unserialize(con))
    }
  }
}
