# Peak memory of one screen over its whole process tree: runs
# bench/screen_layer.R memory KIND N_CAND CORES in a fresh Rscript and
# samples, every 0.1 s from the start of its screen, the resident (RSS) and
# proportional (PSS) memory summed over that process and its forked
# workers. PSS splits the pages
# that workers share with the session (the candidate matrix above all), so
# its sum is the memory that the screen takes from the machine.
#   R_LIBS=.rlib Rscript bench/screen_memory.R matrix 100000 8
# KIND is one of matrix, integer, plink, reader, filebacked (see
# bench/screen_layer.R); the bound printed there is for one worker's
# process, the tree peaks here are to be read against the same bound with
# 2 chunks for every worker.

bench_dir <- local({
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) dirname(normalizePath(sub("^--file=", "", arg[1L])))
  else "bench"
})
study <- new.env()
sys.source(file.path(bench_dir, "screen_study.R"), envir = study)

args <- commandArgs(trailingOnly = TRUE)
kind <- if (length(args) >= 1L) args[1] else "matrix"
n_cand <- if (length(args) >= 2L) args[2] else "20000"
cores <- if (length(args) >= 3L) args[3] else "1"

out <- tempfile()
pid_file <- tempfile()
mark <- tempfile()
cmd <- sprintf(paste("echo $$ > %s; QUOLVIN_SCREEN_MARK=%s exec Rscript %s",
                     "memory %s %s %s > %s 2>&1"),
               shQuote(pid_file), shQuote(mark),
               shQuote(file.path(bench_dir, "screen_layer.R")),
               kind, n_cand, cores, shQuote(out))
system2("sh", c("-c", shQuote(cmd)), wait = FALSE)
while (!file.exists(pid_file) || !length(readLines(pid_file)))
  Sys.sleep(0.05)
pid <- as.numeric(readLines(pid_file))
# The data are made before the screen starts (and cost more than it, for a
# large matrix): the sampling starts when the case says that its screen
# starts.
while (dir.exists(file.path("/proc", pid)) && !file.exists(mark))
  Sys.sleep(0.05)
peak <- c(rss = 0, pss = 0)
while (dir.exists(file.path("/proc", pid))) {
  peak <- pmax(peak, study$tree_memory(study$process_tree(pid)))
  Sys.sleep(0.1)
}
writeLines(readLines(out))
cat(sprintf("process tree: peak RSS %.0f MB, peak PSS %.0f MB (sampled)\n",
            peak[["rss"]], peak[["pss"]]))
