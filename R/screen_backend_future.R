# The future backend of cox_screen().

# A future plan: chunks go out in rounds of two per worker, so that results
# come back (and progress moves) while the screen runs. Sources that cannot
# travel are read here.
screen_run_future <- function(plan, src, setup, on_result, pool) {
  remote <- screen_source_remote(src)
  per_round <- 2L * pool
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
