# Instructions of one R process, counted by valgrind's callgrind: runs
# 'script' with 'args' under R -d valgrind and returns the count it
# collected. Used by the instruction modes of bench/screen_estimates.R and
# bench/screen_layer.R, which subtract a process that makes the same data
# without screening. Note that callgrind counts glibc's 'rep movsb'
# copies once per byte.
callgrind_count <- function(script, args) {
  if (!nzchar(Sys.which("valgrind"))) stop("valgrind is not installed")
  err <- tempfile()
  on.exit(unlink(err))
  status <- system2(file.path(R.home("bin"), "R"),
    c("-d", shQuote("valgrind --tool=callgrind --callgrind-out-file=/dev/null"),
      "--vanilla", "-q", "-f", shQuote(script), "--args", args),
    stdout = FALSE, stderr = err)
  line <- grep("Collected :", readLines(err), value = TRUE)
  if (status != 0 || !length(line))
    stop("the counted run of ", script, " failed: ",
         paste(utils::tail(readLines(err), 5), collapse = "\n"))
  as.numeric(sub(".*Collected : *([0-9]+).*", "\\1", line[length(line)]))
}

