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

# The backends that run in other processes, each as a function of the
# screen to run there.
other_process_runs <- function() {
  runs <- list()
  if (.Platform$OS.type != "windows")
    runs$cores <- function(f) f(cores = 2)
  runs$cl <- function(f) {
    cl <- test_cluster()
    on.exit(parallel::stopCluster(cl))
    f(cl = cl)
  }
  if (requireNamespace("future", quietly = TRUE))
    runs$multisession <- function(f) {
      old <- future::plan(future::multisession, workers = 2)
      on.exit(future::plan(old))
      f()
    }
  runs
}

test_that("a reader function finds its globals on every backend", {
  d <- backend_data
  # A reader made at top level, as a user would: its matrix is a global,
  # beside a global named as a local of the runners.
  g <- globalenv()
  assign("X_of_the_reader", d$x[, 1:30], g)
  assign("envir", "a global named as a local of the runners", g)
  on.exit(rm(list = c("X_of_the_reader", "envir"), envir = g))
  reader <- eval(quote(function(cols) X_of_the_reader[, cols, drop = FALSE]),
                 g)
  ref <- cox_screen(d$x[, 1:30], d$time, d$status, chunk_size = 10,
                    progress = FALSE)
  for (nm in names(runs <- other_process_runs())) {
    r <- runs[[nm]](function(...)
      cox_screen(reader, d$time, d$status, n_candidates = 30,
                 chunk_size = 10, progress = FALSE, ...))
    expect_identical(r$statistic, ref$statistic, info = nm)
  }
})

test_that("a reader's warning reaches the caller once, on every backend", {
  d <- backend_data
  X <- d$x[, 1:30]
  reader <- function(cols) {
    warning("genotypes were rounded")
    X[, cols, drop = FALSE]
  }
  screen <- function(...) warnings_of(
    cox_screen(reader, d$time, d$status, n_candidates = 30, chunk_size = 10,
               progress = FALSE, ...))$warnings
  runs <- c(list(serial = function(f) f()), other_process_runs())
  for (nm in names(runs))
    expect_identical(runs[[nm]](screen), "genotypes were rounded", info = nm)
})

test_that("after a worker of 'cl' fails, the cluster answers its next call in step", {
  d <- backend_data
  cl <- test_cluster()
  on.exit(parallel::stopCluster(cl))
  X <- d$x[, 1:40]
  # Chunk 1 fails at once while chunk 2 is still running on the other
  # worker.
  reader <- function(cols) {
    if (cols[1] == 1) stop("bad block")
    Sys.sleep(1)
    X[, cols, drop = FALSE]
  }
  expect_error(cox_screen(reader, d$time, d$status, n_candidates = 40,
                          chunk_size = 10, cl = cl, progress = FALSE),
               "failed on candidates 1 to 10: .*bad block")
  expect_identical(unlist(parallel::clusterCall(cl, function() 7)), c(7, 7))
  ref <- cox_screen(X, d$time, d$status, chunk_size = 10, progress = FALSE)
  r <- cox_screen(X, d$time, d$status, chunk_size = 10, cl = cl,
                  progress = FALSE)
  expect_identical(r$statistic, ref$statistic)
})

test_that("many interrupts of screens on a cluster: each next screen is right or refused at once", {
  skip_on_os("windows")
  d <- backend_data
  delays <- c(0.05, 0.3, 0.12, 0.6, 0.2, 0.9, 0.45, 0.01)
  out <- interrupted_child_rounds(d, delays, c(
    "new_cluster <- function() {",
    "  cl <- parallel::makePSOCKcluster(2)",
    "  parallel::clusterCall(cl, function(p) invisible(.libPaths(p)), .libPaths())",
    "  cl",
    "}",
    "cl <- new_cluster()",
    "big <- d$x[, rep(1:200, 40)]",
    "attempt <- function(go) {",
    "  first <- tryCatch({",
    "    writeLines('go', go)",
    "    cox_screen(big, d$time, d$status, base = d$base, cl = cl,",
    "               chunk_size = 20, progress = FALSE)",
    "    'finished'",
    "  }, interrupt = function(i) 'interrupted')",
    "  t0 <- Sys.time()",
    "  second <- tryCatch(cox_screen(d$x, d$time, d$status, base = d$base,",
    "                                cl = cl, progress = FALSE)$statistic,",
    "                     error = function(e) conditionMessage(e))",
    "  if (is.character(second)) {",
    "    try(parallel::stopCluster(cl), silent = TRUE)",
    "    cl <<- new_cluster()",
    "  }",
    "  list(first = first, second = second,",
    "       seconds = as.numeric(Sys.time() - t0, units = 'secs'))",
    "}"), watchdog = 90)
  ref <- cox_screen(d$x, d$time, d$status, base = d$base, progress = FALSE)
  for (i in seq_along(out)) {
    o <- out[[i]]
    info <- paste("attempt", i, "after", delays[i], "s")
    expect_identical(o$first, "interrupted", info = info)
    if (is.character(o$second))
      expect_match(o$second, "stop the cluster .* and make a new one",
                   info = info)
    else
      expect_identical(o$second, ref$statistic, info = info)
  }
})
