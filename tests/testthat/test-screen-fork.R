# Forked workers of cox_screen(): a worker that dies gives a clear error
# and leaves no process behind, an interrupted screen ends its workers, and
# the main session stores each chunk's result without copying the columns
# of the whole screen.

fork_data <- local({
  set.seed(7)
  n <- 200
  x <- matrix(round(rnorm(n * 40), 2), n)
  list(x = x, time = round(rexp(n, 0.1), 1), status = rbinom(n, 1, 0.7))
})

# The number of this session's child processes that are still running
# (ps itself, a child while it runs, not counted).
live_children <- function() {
  kids <- system2("ps", c("-o", "pid=", "--ppid", Sys.getpid()),
                  stdout = TRUE)
  length(kids) - 1L
}

# Evaluates 'code' with the screen's compiled chunk call replaced by one
# that first calls act(x) on the chunk's block when it runs in a forked
# worker, never in this session; the original call is restored afterwards.
with_worker_action <- function(act, code) {
  main <- Sys.getpid()
  orig <- get("screen_chunk", envir = asNamespace("quolvin64"))
  utils::assignInNamespace("screen_chunk", function(x, ...) {
    if (Sys.getpid() != main) act(x)
    orig(x, ...)
  }, ns = "quolvin64")
  on.exit(utils::assignInNamespace("screen_chunk", orig, ns = "quolvin64"))
  code
}

test_that("a forked worker that dies is reported and leaves no worker behind", {
  skip_on_os("windows")
  d <- fork_data
  # The worker that gets the candidates from 16 on kills itself.
  dying <- function(x) {
    if (identical(x[, 1], fork_data$x[order(fork_data$time), 16]))
      tools::pskill(Sys.getpid(), tools::SIGKILL)
  }
  before <- live_children()
  err <- tryCatch(with_worker_action(dying,
                    cox_screen(d$x, d$time, d$status, cores = 2,
                               chunk_size = 5, estimates = FALSE,
                               progress = FALSE)),
                  error = identity)
  expect_s3_class(err, "quolvin64_error")
  expect_match(conditionMessage(err),
               "a forked worker of the screen died while screening candidates 16 to 20")
  expect_identical(live_children(), before)
  # The next screen forks new workers and is right.
  ref <- cox_screen(d$x, d$time, d$status, estimates = FALSE,
                    progress = FALSE)
  again <- cox_screen(d$x, d$time, d$status, cores = 2, chunk_size = 5,
                      estimates = FALSE, progress = FALSE)
  expect_identical(again$statistic, ref$statistic)
})

test_that("an error in a forked worker names its candidates and ends the workers", {
  skip_on_os("windows")
  d <- fork_data
  before <- live_children()
  expect_error(with_worker_action(function(x) stop("no room on the disk"),
                 cox_screen(d$x, d$time, d$status, cores = 2, chunk_size = 10,
                            estimates = FALSE, progress = FALSE)),
               "a worker of the screen failed on candidates [0-9]+ to [0-9]+: no room on the disk")
  expect_identical(live_children(), before)
})

test_that("an interrupted forked screen ends its workers, and the next is right", {
  skip_on_os("windows")
  d <- fork_data
  # A child R session starts a long screen on 2 forked workers, takes a
  # real SIGINT in the middle of it, then lists its remaining children and
  # screens again.
  out <- interrupted_child(d, c(
    "kids <- function() system2('ps', c('-o', 'pid=', '--ppid', Sys.getpid()),",
    "                           stdout = TRUE)",
    # Chunks that take 50 ms each keep the first screen running for
    # seconds, whatever the speed of the machine.
    "orig <- quolvin64:::screen_chunk",
    "slow <- function(...) { Sys.sleep(0.05); orig(...) }",
    "assignInNamespace('screen_chunk', slow, 'quolvin64')",
    "big <- d$x[, rep(1:40, 10)]",
    "first <- tryCatch({",
    "  writeLines('go', files[2])",
    "  cox_screen(big, d$time, d$status, cores = 2, chunk_size = 4,",
    "             estimates = FALSE, progress = FALSE)",
    "  'finished'",
    "}, interrupt = function(i) 'interrupted')",
    "assignInNamespace('screen_chunk', orig, 'quolvin64')",
    "left <- length(kids()) - 1L",  # ps is one of them
    "second <- cox_screen(d$x, d$time, d$status, cores = 2, chunk_size = 5,",
    "                     progress = FALSE)$statistic",
    "saveRDS(list(first = first, left = left, second = second), files[3])"))
  expect_identical(out$first, "interrupted")
  expect_identical(out$left, 0L)
  ref <- cox_screen(d$x, d$time, d$status, progress = FALSE)
  expect_identical(out$second, ref$statistic)
})

test_that("each chunk's result is stored without copying the whole columns", {
  skip_if_not(capabilities("profmem"), "R built without memory profiling")
  set.seed(3)
  n <- 20
  k <- 20000
  x <- matrix(rnorm(n * k), n)
  time <- sort(round(rexp(n), 2))
  status <- rep(1L, n)
  f <- tempfile()
  on.exit(unlink(f))
  # 400 chunks: a copy of the result columns per chunk would make
  # thousands of allocations of a column's size.
  Rprofmem(f, threshold = 8 * k)
  cox_screen(x, time, status, chunk_size = 50, estimates = FALSE,
             progress = FALSE)
  Rprofmem(NULL)
  big <- if (file.exists(f)) readLines(f) else character(0)
  # Pages of small vectors are logged whatever their size.
  expect_lt(length(grep("new page", big, invert = TRUE)), 100L)
})

test_that("a warning in a forked worker reaches the caller's handlers in the session", {
  skip_on_os("windows")
  d <- fork_data
  before <- live_children()
  # The warning travels with the chunk's result: an exiting handler of the
  # caller's takes it in the session, never on the worker's stack.
  r <- with_worker_action(function(x) warning("from a worker"),
    tryCatch(cox_screen(d$x, d$time, d$status, cores = 2, chunk_size = 10,
                        estimates = FALSE, progress = FALSE),
             warning = function(w) conditionMessage(w)))
  expect_identical(r, "from a worker")
  expect_identical(live_children(), before)
})

# As with_worker_action(), around the screen of each chunk's block.
with_worker_chunk <- function(act, code) {
  main <- Sys.getpid()
  orig <- get("screen_run_chunk", envir = asNamespace("quolvin64"))
  utils::assignInNamespace("screen_run_chunk", function(x, ...) {
    if (Sys.getpid() != main) act(x)
    orig(x, ...)
  }, ns = "quolvin64")
  on.exit(utils::assignInNamespace("screen_run_chunk", orig,
                                   ns = "quolvin64"))
  code
}

test_that("a forked worker reads its chunks into the one block it keeps, with the serial bits", {
  skip_on_os("windows")
  set.seed(11)
  n <- 60
  time <- round(rexp(n, 0.1), 1)  # rows not in time order: gathered
  status <- rbinom(n, 1, 0.7)
  g <- matrix(sample(c(0, 1, 2, NA), n * 40, TRUE, c(.4, .3, .25, .05)), n)
  stem <- tempfile()
  quolvin64:::write_plink_bed(g, stem)
  on.exit(unlink(paste0(stem, c(".bed", ".bim", ".fam"))))
  bed <- plink_bed(stem)
  base <- cbind(age = rnorm(n))
  cases <- list(
    double = list(x = matrix(rnorm(n * 40), n)),
    integer_missing = list(x = matrix(as.integer(g), n)),
    mean_imputed = list(x = g, missing = "mean", base = base),
    plink = list(x = bed, ids = rev(bed$samples$iid),
                 estimates = FALSE),
    plink_added = list(x = bed, ids = bed$samples$iid, base = base))
  # 40 candidates in chunks of 7: each worker screens several chunks, and
  # the last chunk is shorter than the block the workers keep. In a worker
  # every full chunk must be the kept block, as it was read (a copy with
  # names, say, would not be).
  check_kept <- function(x) {
    kept <- quolvin64:::screen_state$block
    if (ncol(x) == 7L && !(isTRUE(quolvin64:::screen_state$in_block) &&
                           identical(attributes(x), attributes(kept)) &&
                           identical(x, kept)))
      stop("a chunk was read into a new block")
  }
  for (nm in names(cases)) {
    a <- cases[[nm]]
    run <- function(cores) {
      t <- if (is.null(a$ids)) time else time[match(a$ids, bed$samples$iid)]
      args <- list(a$x, t, status, base = a$base, ids = a$ids,
                   missing = if (is.null(a$missing)) "omit" else a$missing,
                   estimates = !identical(a$estimates, FALSE),
                   chunk_size = 7, cores = cores, progress = FALSE)
      do.call(cox_screen, args[!vapply(args, is.null, TRUE)])
    }
    serial <- run(1)
    forked <- with_worker_chunk(check_kept, run(2))
    expect_identical(forked, serial, info = nm)
    expect_true(sum(!is.na(serial$statistic)) > 30, info = nm)
  }
})
