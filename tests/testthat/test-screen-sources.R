# Candidate sources of cox_screen(): integer and logical matrices, reader
# functions, any object with dim() and column-block `[` (with the hooks
# that give row identifiers, annotation and dosages), big.matrix and
# DelayedArray objects.

src_data <- local({
  set.seed(5)
  n <- 50
  g <- matrix(rbinom(n * 9, 2, 0.3), n,
              dimnames = list(paste0("id", 1:n), paste0("rs", 1:9)))
  g[c(4, 9), 3] <- NA
  time <- round(rexp(n, 0.1 * exp(0.6 * g[, 1])), 1)
  list(g = g, time = time, status = rbinom(n, 1, 0.8),
       base = cbind(z = rnorm(n)))
})

# A genotype source of its own: a matrix with more samples than the study,
# in another order, that answers the screen's hooks.
fake_source <- function(g, extra = 3L) {
  set.seed(9)
  more <- matrix(rbinom(extra * ncol(g), 2, 0.5), extra,
                 dimnames = list(paste0("other", seq_len(extra)), NULL))
  m <- rbind(g, more)
  m <- m[sample(nrow(m)), , drop = FALSE]
  structure(list(m = m, reads = new.env()), class = "fake_source")
}

register_fake_source <- function() {
  registerS3method("dim", "fake_source", function(x) dim(x$m))
  registerS3method("dimnames", "fake_source", function(x) dimnames(x$m))
  registerS3method("[", "fake_source", function(x, i, j, ..., drop = TRUE) {
    x$reads$cols <- c(x$reads$cols, list(j))
    x$m[, j, drop = FALSE]
  })
  registerS3method("screen_source_ids", "fake_source",
                   function(x) rownames(x$m), envir = asNamespace("quolvin64"))
  registerS3method("screen_source_info", "fake_source", function(x, cols)
    data.frame(chr = rep(c("2", "1", "X"), length.out = ncol(x$m))[cols],
               pos = seq_len(ncol(x$m))[cols] * 100,
               a1 = "A", a2 = "G"), envir = asNamespace("quolvin64"))
  registerS3method("screen_source_dosage", "fake_source", function(x) TRUE,
                   envir = asNamespace("quolvin64"))
}

test_that("integer, logical and double matrices give the same screen", {
  d <- src_data
  ref <- cox_screen(d$g * 1.0, d$time, d$status, progress = FALSE)
  expect_identical(cox_screen(d$g, d$time, d$status, chunk_size = 2,
                              progress = FALSE)$statistic, ref$statistic)
  lg <- d$g > 0
  expect_identical(cox_screen(lg, d$time, d$status, progress = FALSE)$statistic,
                   cox_screen(lg * 1.0, d$time, d$status,
                              progress = FALSE)$statistic)
})

test_that("a reader function gives the screen of the matrix it reads", {
  d <- src_data
  read <- list()
  reader <- function(cols) {
    read[[length(read) + 1L]] <<- cols
    d$g[, cols, drop = FALSE]
  }
  ref <- cox_screen(d$g, d$time, d$status, base = d$base, chunk_size = 4,
                    progress = FALSE)
  r <- cox_screen(reader, d$time, d$status, base = d$base, n_candidates = 9,
                  names = colnames(d$g), chunk_size = 4, progress = FALSE)
  expect_identical(r[names(ref)], ref[names(ref)])
  # Chunk by chunk: each column was read once.
  expect_identical(read, list(1:4, 5:8, 9L))
  r0 <- cox_screen(reader, d$time, d$status, n_candidates = 3,
                   progress = FALSE)
  expect_identical(r0$candidate, c("V1", "V2", "V3"))
  bad <- list(
    list(function(cols) d$g[-1, cols, drop = FALSE],
         "candidates 1 to 9 of 'candidates' were read as a 49 x 9 matrix, not 50 x 9"),
    list(function(cols) stop("disk on fire"),
         "reading candidates 1 to 9 of 'candidates' failed: disk on fire"),
    list(function(cols) letters[cols],
         "were not read as a numeric matrix"))
  for (b in bad)
    expect_error(cox_screen(b[[1]], d$time, d$status, n_candidates = 9,
                            progress = FALSE), b[[2]])
})

test_that("a source with row identifiers, annotation and dosages is matched by ids", {
  register_fake_source()
  d <- src_data
  src <- fake_source(d$g)
  # The subjects in another order than the source's rows.
  perm <- sample(nrow(d$g))
  ids <- rownames(d$g)[perm]
  expect_message(r <- cox_screen(src, d$time[perm], d$status[perm],
                                 base = d$base[perm, , drop = FALSE],
                                 ids = ids, chunk_size = 4,
                                 progress = FALSE), NA)
  ref <- cox_screen(d$g, d$time, d$status, base = d$base, progress = FALSE)
  expect_equal(r$statistic, ref$statistic, tolerance = 1e-10)
  expect_identical(r$chr, rep(c("2", "1", "X"), 3))
  expect_identical(r$pos, (1:9) * 100)
  expect_identical(r$a1, rep("A", 9))
  expect_identical(names(r)[1:6], c("candidate", "chr", "pos", "a1", "a2",
                                    "statistic"))
  # a1 frequency among the subjects used, candidate by candidate.
  freq <- colMeans(d$g, na.rm = TRUE) / 2
  expect_equal(r$freq, unname(freq), tolerance = 1e-15)
  expect_identical(r$n[3], 48L)
  # Only the chunks' columns were read, once each.
  expect_identical(src$reads$cols, list(1:4, 5:8, 9L))
  expect_error(cox_screen(src, d$time, d$status, ids = c(ids[-1], "nobody"),
                          progress = FALSE),
               "1 subject\\(s\\) of 'ids' are not rows of 'candidates': 'nobody'")
  # Without ids the source's rows are the subjects, which it has too many of.
  expect_error(cox_screen(src, d$time, d$status, progress = FALSE),
               "'time' has 50 elements but 'candidates' has 53 rows")
})

test_that("a big.matrix is read chunk by chunk", {
  skip_if_not_installed("bigmemory")
  d <- src_data
  ref <- cox_screen(d$g, d$time, d$status, progress = FALSE)
  bm <- bigmemory::as.big.matrix(d$g * 1.0)
  expect_identical(cox_screen(bm, d$time, d$status, chunk_size = 4,
                              progress = FALSE)$statistic, ref$statistic)
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  fb <- bigmemory::as.big.matrix(d$g * 1.0, backingfile = "g.bin",
                                 descriptorfile = "g.desc", backingpath = dir)
  r <- cox_screen(fb, d$time, d$status, chunk_size = 4, progress = FALSE)
  expect_identical(r$statistic, ref$statistic)
})

test_that("a DelayedArray and an HDF5Array are read chunk by chunk", {
  skip_if_not_installed("DelayedArray")
  d <- src_data
  ref <- cox_screen(d$g, d$time, d$status, progress = FALSE)
  da <- DelayedArray::DelayedArray(d$g)
  r <- cox_screen(da, d$time, d$status, chunk_size = 4, progress = FALSE)
  expect_identical(r$statistic, ref$statistic)
  expect_identical(r$candidate, colnames(d$g))
  skip_if_not_installed("HDF5Array")
  h5 <- HDF5Array::writeHDF5Array(d$g * 1.0, filepath = tempfile(fileext = ".h5"),
                                  name = "g")
  expect_identical(cox_screen(h5, d$time, d$status, chunk_size = 4,
                              progress = FALSE)$statistic, ref$statistic)
})
