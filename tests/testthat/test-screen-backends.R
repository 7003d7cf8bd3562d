# Backends of cox_screen(): the chunk plan depends on the data alone, so
# serial runs, forked workers, clusters and future plans give the same
# bits, with and without progress; a cluster left with results of an
# interrupted screen is drained, and a lost worker is reported.

backend_data <- local({
  set.seed(42)
  n <- 1000
  x <- matrix(round(rnorm(n * 200), 2), n)
  base <- cbind(rnorm(n), rbinom(n, 1, 0.5), runif(n))
  time <- round(rexp(n, 0.1 * exp(0.3 * x[, 1] + 0.2 * base[, 1])), 1)
  list(x = x, base = base, time = time, status = rbinom(n, 1, 0.7))
})

# Makes a PSOCK cluster whose workers find the package where this session
# does.
test_cluster <- function(k = 2L) {
  cl <- parallel::makePSOCKcluster(k)
  set_paths <- function(p) invisible(.libPaths(p))
  environment(set_paths) <- baseenv()
  parallel::clusterCall(cl, set_paths, .libPaths())
  cl
}

screen_both <- function(...) {
  d <- backend_data
  list(alone = cox_screen(d$x, d$time, d$status, ...)$statistic,
       added = cox_screen(d$x, d$time, d$status, base = d$base, ...)$statistic)
}

test_that("every backend gives the same bits in both modes", {
  d <- backend_data
  # The default plan cuts these candidates into several chunks.
  expect_gt(length(quolvin64:::screen_plan(1000, 200)), 2L)
  ref <- screen_both(progress = FALSE)
  expect_false(anyNA(unlist(ref)))
  runs <- list(
    progress = function() { out <- NULL
      stderr_of(out <- screen_both(progress = TRUE)); out },
    no_estimates = function() screen_both(estimates = FALSE, progress = FALSE))
  if (.Platform$OS.type != "windows")
    runs$cores_2 <- function() screen_both(cores = 2, progress = FALSE)
  runs$psock_2 <- function() {
    cl <- test_cluster()
    on.exit(parallel::stopCluster(cl))
    screen_both(cl = cl, progress = FALSE)
  }
  if (requireNamespace("future", quietly = TRUE)) {
    runs$multisession <- function() {
      old <- future::plan(future::multisession, workers = 2)
      on.exit(future::plan(old))
      screen_both(progress = FALSE)
    }
    runs$cluster_plan <- function() {
      old <- future::plan(future::cluster, workers = rep("localhost", 2))
      on.exit(future::plan(old))
      out <- NULL
      stderr_of(out <- screen_both(progress = TRUE))
      out
    }
  }
  for (nm in names(runs)) expect_identical(runs[[nm]](), ref, info = nm)
})

test_that("cores beyond the chunks or the machine are capped with a message", {
  skip_on_os("windows")
  d <- backend_data
  ref <- cox_screen(d$x[, 1:30], d$time, d$status, chunk_size = 10,
                    progress = FALSE)
  # The cap is the smaller of the chunks (3) and the cores that this
  # session may use (R CMD check, for one, allows 2).
  avail <- parallelly::availableCores()
  expected <- if (avail > 3) "the 3 chunks of the screen: using 3\\b"
              else paste0("the ", avail, " available cores: using ", avail, "\\b")
  expect_message(r <- cox_screen(d$x[, 1:30], d$time, d$status, cores = 1000,
                                 chunk_size = 10, progress = FALSE),
                 paste0("'cores' = 1000 is more than ", expected))
  expect_identical(r$statistic, ref$statistic)
})

test_that("an interrupted screen on a cluster leaves no result for the next one", {
  skip_on_os("windows")
  d <- backend_data
  # A child R session starts a long screen on a 2-worker cluster, takes a
  # real SIGINT in the middle of it, and then screens again on the same
  # cluster.
  out <- interrupted_child(d, c(
    "cl <- parallel::makePSOCKcluster(2)",
    "parallel::clusterCall(cl, function(p) invisible(.libPaths(p)), .libPaths())",
    "big <- d$x[, rep(1:200, 50)]",
    "first <- tryCatch({",
    "  writeLines('go', files[2])",
    "  cox_screen(big, d$time, d$status, base = d$base, cl = cl,",
    "             chunk_size = 20, progress = FALSE)",
    "  'finished'",
    "}, interrupt = function(i) 'interrupted')",
    "second <- tryCatch(cox_screen(d$x, d$time, d$status, base = d$base,",
    "                              cl = cl, progress = FALSE)$statistic,",
    "                   error = function(e) conditionMessage(e))",
    "saveRDS(list(first = first, second = second), files[3])",
    "parallel::stopCluster(cl)"))
  expect_identical(out$first, "interrupted")
  # The next screen on the cluster is right, or, if the interrupt cut a
  # message in half, refuses the cluster with a clear message.
  ref <- cox_screen(d$x, d$time, d$status, base = d$base, progress = FALSE)
  if (is.character(out$second))
    expect_match(out$second, "stop the cluster .* and make a new one")
  else
    expect_identical(out$second, ref$statistic)
})

test_that("stale results waiting on a cluster are discarded, a lost worker is reported", {
  d <- backend_data
  cl <- test_cluster()
  on.exit(try(parallel::stopCluster(cl), silent = TRUE))
  ref <- cox_screen(d$x[, 1:20], d$time, d$status, chunk_size = 5,
                    progress = FALSE)
  # Results of calls that no one read, as an interrupted screen leaves them.
  send <- utils::getFromNamespace("sendCall", "parallel")
  for (node in cl) send(node, function() rep(-1, 5), list())
  for (node in cl) send(node, function() { Sys.sleep(0.5); rep(-2, 5) },
                        list(), tag = list(screen = "old", chunk = 1L))
  r <- cox_screen(d$x[, 1:20], d$time, d$status, cl = cl, chunk_size = 5,
                  progress = FALSE)
  expect_identical(r$statistic, ref$statistic)
  # The cluster is still in step afterwards.
  expect_identical(unlist(parallel::clusterCall(cl, function() 7)), c(7, 7))
  pids <- unlist(parallel::clusterCall(cl, Sys.getpid))
  tools::pskill(pids[1])
  Sys.sleep(0.5)
  expect_error(cox_screen(d$x[, 1:20], d$time, d$status, cl = cl,
                          chunk_size = 5, progress = FALSE),
               "a worker of 'cl' was lost or its connection broke")
})
