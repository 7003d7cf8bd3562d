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
