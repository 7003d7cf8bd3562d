# Helpers of the screen's tests.

# What expr wrote to the standard error stream (where progress bars go).
stderr_of <- function(expr) {
  paste(capture.output(force(expr), type = "message"), collapse = "\n")
}

# Value of expr and the messages of all warnings it raised.
warnings_of <- function(expr) {
  msgs <- character(0)
  value <- withCallingHandlers(expr, warning = function(w) {
    msgs <<- c(msgs, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = msgs)
}

# Runs 'body' (lines of R code) in a child R session that has the package
# loaded, the data 'd' as d and the paths files[1:3]; the child's process
# id is in files[1] before the body runs. Once the body has written
# files[2] (just before the screen to interrupt) and 'after' seconds have
# passed, the child gets a real SIGINT; the body saves what it found in
# files[3], which is returned.
interrupted_child <- function(d, body, after = 0.7) {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  files <- file.path(dir, c("pid", "started", "out.rds"))
  saveRDS(d, file.path(dir, "data.rds"))
  script <- file.path(dir, "child.R")
  writeLines(c(
    sprintf("files <- c(%s)", paste0('"', files, '"', collapse = ", ")),
    sprintf('d <- readRDS("%s")', file.path(dir, "data.rds")),
    sprintf('.libPaths(c(%s))', paste0('"', .libPaths(), '"', collapse = ", ")),
    "library(quolvin64)",
    "writeLines(as.character(Sys.getpid()), files[1])",
    body), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  system2(rscript, c("--vanilla", script), wait = FALSE, stdout = FALSE,
          stderr = FALSE)
  wait_for <- function(f, seconds) {
    t0 <- Sys.time()
    while (!file.exists(f) && Sys.time() - t0 < seconds) Sys.sleep(0.05)
    file.exists(f)
  }
  expect_true(wait_for(files[2], 60))
  Sys.sleep(after)
  tools::pskill(as.integer(readLines(files[1])), tools::SIGINT)
  expect_true(wait_for(files[3], 120))
  readRDS(files[3])
}

# Runs in a child R session (set up as by interrupted_child()) the lines
# 'setup', which define attempt(go), and then attempt() once per element of
# 'delays': a real SIGINT reaches the child 'delays[i]' seconds after
# attempt i has written its file 'go'. Each attempt's value is saved and
# returned in a list. Every attempt must finish within 'watchdog'
# seconds: a child that hangs is killed and the test fails, never CI.
interrupted_child_rounds <- function(d, delays, setup, watchdog = 60) {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  pid_file <- file.path(dir, "pid")
  go <- file.path(dir, sprintf("go%d", seq_along(delays)))
  out <- file.path(dir, sprintf("out%d.rds", seq_along(delays)))
  saveRDS(d, file.path(dir, "data.rds"))
  script <- file.path(dir, "child.R")
  q <- function(x) paste0('"', x, '"', collapse = ", ")
  writeLines(c(
    sprintf('d <- readRDS("%s")', file.path(dir, "data.rds")),
    sprintf(".libPaths(c(%s))", q(.libPaths())),
    "library(quolvin64)",
    setup,
    sprintf("go <- c(%s)", q(go)),
    sprintf("out <- c(%s)", q(out)),
    sprintf('writeLines(as.character(Sys.getpid()), "%s")', pid_file),
    "for (i in seq_along(go)) saveRDS(attempt(go[i]), out[i])"), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
          wait = FALSE, stdout = FALSE, stderr = FALSE)
  wait_for <- function(f, seconds) {
    t0 <- Sys.time()
    while (!file.exists(f) &&
           as.numeric(Sys.time() - t0, units = "secs") < seconds)
      Sys.sleep(0.02)
    file.exists(f)
  }
  pid <- NA_integer_
  if (wait_for(pid_file, 60)) {
    Sys.sleep(0.1)
    pid <- as.integer(readLines(pid_file))
  }
  res <- list()
  on.exit(if (!is.na(pid) && length(res) < length(delays))
            tools::pskill(pid, tools::SIGKILL), add = TRUE, after = FALSE)
  for (i in seq_along(delays)) {
    if (!wait_for(go[i], watchdog)) break
    Sys.sleep(delays[i])
    tools::pskill(pid, tools::SIGINT)
    if (!wait_for(out[i], watchdog)) break
    Sys.sleep(0.05)
    res[[i]] <- readRDS(out[i])
  }
  expect_length(res, length(delays))
  res
}

# Makes a PSOCK cluster whose workers find the package where this session
# does.
test_cluster <- function(k = 2L) {
  cl <- parallel::makePSOCKcluster(k)
  set_paths <- function(p) invisible(.libPaths(p))
  environment(set_paths) <- baseenv()
  parallel::clusterCall(cl, set_paths, .libPaths())
  cl
}
