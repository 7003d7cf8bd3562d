# The cluster backend of cox_screen().

# Every job carries a tag naming its screen and its chunk, and every result
# is checked against it on arrival: a result of another screen (one that
# was interrupted, or whose worker was still busy when it stopped) is
# discarded, so it can never be read as this screen's. Results already
# waiting are drained before the first job goes out.
screen_run_cluster <- function(plan, src, setup, on_result, pool) {
  cl <- pool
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
