# The serial backend: every chunk in this session, in order.

screen_run_serial <- function(plan, src, setup, on_result, pool = NULL) {
  screen_block_reuse()
  on.exit(screen_block_drop())
  for (k in seq_along(plan)) {
    job <- screen_job(k, plan, src, NULL, setup, local = TRUE)
    on_result(k, screen_run_job(job, setup))
  }
}
