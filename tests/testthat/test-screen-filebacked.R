# A file-backed big.matrix is read through a mapping of its own for each
# block, serially and in forked workers, and keeps what the screen asks of
# the object itself (its row names, for ids).

test_that("a file-backed big.matrix screens as its matrix, with ids", {
  skip_if_not_installed("bigmemory")
  skip_on_os("windows")
  set.seed(31)
  n <- 40L
  g <- matrix(sample(0:2, n * 9, TRUE), n, 9)
  time <- sample.int(n) + 0.5  # no ties: every order of subjects sorts alike
  status <- rbinom(n, 1, 0.7)
  ref <- cox_screen(g, time, status, estimates = FALSE, progress = FALSE,
                    chunk_size = 2)
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  old <- options(bigmemory.allow.dimnames = TRUE)
  on.exit(options(old), add = TRUE)
  fb <- bigmemory::as.big.matrix(g * 1.0, backingfile = "g.bin",
                                 descriptorfile = "g.desc", backingpath = dir)
  rownames(fb) <- sprintf("id%d", seq_len(n))
  for (cores in c(1L, 2L)) {
    r <- cox_screen(fb, time, status, estimates = FALSE, progress = FALSE,
                    chunk_size = 2, cores = cores)
    expect_identical(r$statistic, ref$statistic, label = paste(cores))
  }
  # Subjects given in another order are matched to the rows by id.
  perm <- sample.int(n)
  r <- cox_screen(fb, time[perm], status[perm], ids = sprintf("id%d", perm),
                  estimates = FALSE, progress = FALSE, chunk_size = 2)
  expect_identical(r$statistic, ref$statistic)
})
