# The future backend of cox_screen(): each future carries its own chunk and
# a function with a clean environment, workers get a chunk as soon as they
# finish one, batch plans get one job per worker with whole chunks, and
# file-backed sources travel as absolute paths.

skip_if_not_installed("future")

future_data <- local({
  set.seed(20)
  n <- 400
  x <- matrix(round(rnorm(n * 120), 2), n)
  base <- cbind(rnorm(n), rbinom(n, 1, 0.5))
  list(x = x, base = base, time = round(rexp(n, 0.1), 1),
       status = rbinom(n, 1, 0.7))
})

# Evaluates 'code' under 'plan' (multisession) with 'workers' workers,
# recording the serialized size of the globals of every future made
# meanwhile.
with_future_sizes <- function(code, workers = 2L,
                              plan = future::multisession) {
  old <- future::plan(plan, workers = workers)
  on.exit(future::plan(old))
  sizes <- double(0)
  record <- function(f) sizes <<- c(sizes, length(serialize(f$globals, NULL)))
  suppressMessages(trace("future", where = asNamespace("future"),
                         print = FALSE,
                         exit = bquote(.(record)(returnValue()))))
  on.exit(suppressMessages(untrace("future", where = asNamespace("future"))),
          add = TRUE, after = FALSE)
  value <- code
  list(value = value, sizes = sizes)
}

test_that("each future carries its own chunk, and little else", {
  d <- future_data
  ref <- cox_screen(d$x, d$time, d$status, base = d$base, chunk_size = 20,
                    progress = FALSE)
  got <- with_future_sizes(cox_screen(d$x, d$time, d$status, base = d$base,
                                      chunk_size = 20, progress = FALSE))
  expect_identical(got$value$statistic, ref$statistic)
  # Whole chunks, so that at most one future per chunk.
  expect_lte(length(got$sizes), 6L)
  # Between them the futures carry each candidate once, and each the
  # subjects' times, status and base, and a few kilobytes.
  setup_bytes <- 8 * nrow(d$x) * (2 + ncol(d$base))
  expect_lt(sum(got$sizes),
            8 * length(d$x) + length(got$sizes) * (setup_bytes + 2^14))
})

test_that("a worker gets its next chunk as soon as it is free", {
  d <- future_data
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  X <- d$x
  # Chunk 1 takes 3 s; the other five take none: the free worker screens
  # them all while chunk 1 runs.
  reader <- function(cols) {
    if (cols[1] == 1) Sys.sleep(3)
    writeLines(sprintf("%.6f", as.numeric(Sys.time())),
               file.path(dir, sprintf("chunk%03d", cols[1])))
    X[, cols, drop = FALSE]
  }
  got <- with_future_sizes(cox_screen(reader, d$time, d$status,
                                      n_candidates = 120, chunk_size = 20,
                                      progress = FALSE))
  done <- list.files(dir)
  expect_length(done, 6L)
  t <- as.numeric(vapply(file.path(dir, done), readLines, ""))
  # The last chunk was read before the slow first one.
  expect_lt(t[6], t[1])
})

test_that("a batch plan gets one job per worker, each of whole chunks, same bits", {
  d <- future_data
  ref <- cox_screen(d$x, d$time, d$status, base = d$base, chunk_size = 10,
                    progress = FALSE)
  orig <- get("screen_future_batch", asNamespace("quolvin64"))
  utils::assignInNamespace("screen_future_batch", function() TRUE,
                           "quolvin64")
  on.exit(utils::assignInNamespace("screen_future_batch", orig, "quolvin64"))
  got <- with_future_sizes(cox_screen(d$x, d$time, d$status, base = d$base,
                                      chunk_size = 10, progress = FALSE))
  expect_identical(got$value$statistic, ref$statistic)
  expect_identical(got$value$coef, ref$coef)
  expect_length(got$sizes, 2L)
})

test_that("a file-backed big.matrix with a relative path screens where workers sit elsewhere", {
  skip_if_not_installed("bigmemory")
  d <- future_data
  dir <- tempfile()
  dir.create(file.path(dir, "sub"), recursive = TRUE)
  on.exit(unlink(dir, recursive = TRUE))
  old_wd <- setwd(dir)
  on.exit(setwd(old_wd), add = TRUE, after = FALSE)
  fb <- bigmemory::as.big.matrix(d$x[, 1:30], backingfile = "g.bin",
                                 descriptorfile = "g.desc",
                                 backingpath = "sub")
  ref <- cox_screen(d$x[, 1:30], d$time, d$status, chunk_size = 10,
                    progress = FALSE)
  cl <- test_cluster()
  on.exit(parallel::stopCluster(cl), add = TRUE, after = FALSE)
  parallel::clusterCall(cl, function(p) setwd(p), tempdir())
  r <- cox_screen(fb, d$time, d$status, chunk_size = 10, cl = cl,
                  progress = FALSE)
  expect_identical(r$statistic, ref$statistic)
})

test_that("after a failed or an interrupted screen the plan's workers are free and the next screen right", {
  d <- future_data
  ref <- cox_screen(d$x, d$time, d$status, chunk_size = 20, progress = FALSE)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  X <- d$x
  reader <- function(cols) {
    if (cols[1] == 1) stop("bad block")
    Sys.sleep(0.5)
    X[, cols, drop = FALSE]
  }
  expect_error(cox_screen(reader, d$time, d$status, n_candidates = 120,
                          chunk_size = 20, progress = FALSE),
               "failed on candidates 1 to 20: .*bad block")
  expect_equal(future::nbrOfFreeWorkers(), 2)
  r <- cox_screen(d$x, d$time, d$status, chunk_size = 20, progress = FALSE)
  expect_identical(r$statistic, ref$statistic)
  skip_on_os("windows")
  out <- interrupted_child(d, c(
    "future::plan(future::multisession, workers = 2)",
    "slow <- function(cols) { Sys.sleep(0.3); d$x[, cols, drop = FALSE] }",
    "first <- tryCatch({",
    "  writeLines('go', files[2])",
    "  cox_screen(slow, d$time, d$status, n_candidates = 120, chunk_size = 5,",
    "             progress = FALSE)",
    "  'finished'",
    "}, interrupt = function(i) 'interrupted')",
    "second <- cox_screen(d$x, d$time, d$status, chunk_size = 20,",
    "                     progress = FALSE)$statistic",
    "saveRDS(list(first = first, second = second), files[3])",
    "future::plan(future::sequential)"))
  expect_identical(out$first, "interrupted")
  expect_identical(out$second, ref$statistic)
})

test_that("a batchtools plan runs one job per worker and leaves no registry behind", {
  skip_if_not_installed("future.batchtools")
  skip_on_os("windows")
  d <- future_data
  ref <- cox_screen(d$x, d$time, d$status, base = d$base, chunk_size = 10,
                    progress = FALSE)
  dir <- tempfile()
  dir.create(dir)
  old_wd <- setwd(dir)  # batchtools keeps its registries in ./.future
  on.exit({ setwd(old_wd); unlink(dir, recursive = TRUE) })
  got <- with_future_sizes(cox_screen(d$x, d$time, d$status, base = d$base,
                                      chunk_size = 10, progress = FALSE),
                           plan = future.batchtools::batchtools_multicore)
  expect_identical(got$value$statistic, ref$statistic)
  expect_length(got$sizes, 2L)
  # The jobs' registries; future.batchtools keeps a note of the session.
  left <- function() {
    f <- list.files(file.path(dir, ".future"), recursive = TRUE)
    f[basename(f) != "sessioninfo.txt"]
  }
  expect_identical(left(), character(0))
  # A failed screen kills its other job and removes its registry too.
  X <- d$x
  reader <- function(cols) {
    if (cols[1] == 1) stop("bad block")
    X[, cols, drop = FALSE]
  }
  old <- future::plan(future.batchtools::batchtools_multicore, workers = 2)
  on.exit(future::plan(old), add = TRUE, after = FALSE)
  expect_error(cox_screen(reader, d$time, d$status, n_candidates = 120,
                          chunk_size = 10, progress = FALSE), "bad block")
  expect_identical(left(), character(0))
})
