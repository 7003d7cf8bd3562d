# The variant ids of a plink_bed are read from their .bim lines when they are
# asked for; the lines are found by byte offset. Files with blank lines,
# lines of white space, carriage returns and leading blanks give the ids
# that a plain line-by-line parse of the same text gives.

ref_bim_ids <- function(lines) {
  keep <- lines[grepl("[^[:space:]]", lines)]
  vapply(strsplit(trimws(keep), "[[:space:]]+"), `[`, "", 2L)
}

write_variant_set <- function(bim_text, n_samples = 3L) {
  stem <- tempfile()
  m <- length(ref_bim_ids(strsplit(bim_text, "\n", fixed = TRUE)[[1L]]))
  g <- matrix(rep_len(c(0, 1, 2, NA), n_samples * m), n_samples, m)
  quolvin64:::write_plink_bed(g, stem)
  writeBin(charToRaw(bim_text), paste0(stem, ".bim"))
  list(stem = stem, g = g, m = m)
}

test_that("ids come from the right lines whatever the line layout", {
  plain <- paste0("1\trs", 1:6, "\t0\t", 1:6 * 10, "\tA\tG")
  layouts <- list(
    plain = paste0(paste(plain, collapse = "\n"), "\n"),
    no_final_newline = paste(plain, collapse = "\n"),
    crlf = paste0(paste(plain, collapse = "\r\n"), "\r\n"),
    blank_lines = paste0("\n", paste(plain[1:3], collapse = "\n"), "\n\n\n",
                         paste(plain[4:6], collapse = "\n"), "\n\n"),
    white_lines = paste0(paste(plain[1:2], collapse = "\n"), "\n  \t \n",
                         "   ", paste(plain[3:6], collapse = "\n  "),
                         "\n \r\n"),
    lone_cr = paste0(paste(plain[1:3], collapse = "\n"), "\n\r\n",
                     paste(plain[4:6], collapse = "\n"), "\n"))
  for (nm in names(layouts)) {
    s <- write_variant_set(layouts[[nm]])
    x <- plink_bed(s$stem)
    want <- ref_bim_ids(strsplit(gsub("\r", "", layouts[[nm]]), "\n",
                                 fixed = TRUE)[[1L]])
    expect_identical(want, paste0("rs", 1:6), label = nm)
    expect_identical(dimnames(x)[[2L]], want, label = nm)
    expect_identical(x$bim$id, want, label = nm)
    expect_identical(x$bim$pos, 1:6 * 10, label = nm)
    # A few scattered columns are read run by run.
    picked <- c(6L, 2L, 3L, 2L)
    expect_identical(colnames(x[, picked, drop = FALSE]), want[picked],
                     label = nm)
    expect_identical(quolvin64:::screen_source_colnames(x, 5:4), want[5:4],
                     label = nm)
    expect_identical(unname(x[, "rs4"]), s$g[, 4], label = nm)
    unlink(paste0(s$stem, c(".bed", ".bim", ".fam")))
  }
})

test_that("the opened set holds no string per variant", {
  m <- 4000L
  bim <- paste0(rep(c("1", "2"), each = m / 2), "\tvariant_", seq_len(m),
                "\t0\t", seq_len(m), "\t", c("A", "C"), "\t", c("G", "T"))
  s <- write_variant_set(paste0(paste(bim, collapse = "\n"), "\n"))
  on.exit(unlink(paste0(s$stem, c(".bed", ".bim", ".fam"))))
  x <- plink_bed(s$stem)
  # Codes, numbers and offsets: well under the 4000 id strings.
  v <- unclass(x)$variants
  expect_false(any(vapply(v, function(e) is.character(e) &&
                            length(e) == m, TRUE)))
  expect_lt(as.numeric(object.size(x)), as.numeric(object.size(x$bim)) / 2)
  r <- suppressWarnings(cox_screen(x, time = seq_len(3), status = c(1L, 0L, 1L),
                  estimates = FALSE, progress = FALSE))
  expect_identical(r$candidate[c(1, m)], c("variant_1", paste0("variant_", m)))
  expect_identical(r$chr[c(1, m)], c("1", "2"))
  expect_identical(r$a1[1:2], c("A", "C"))
})

test_that("many samples in another order are read piece by piece", {
  set.seed(12)
  g <- matrix(sample(c(0, 1, 2, NA), 30 * 25, TRUE), 30, 25)
  stem <- tempfile()
  quolvin64:::write_plink_bed(g, stem)
  on.exit(unlink(paste0(stem, c(".bed", ".bim", ".fam"))))
  x <- plink_bed(stem)
  old <- quolvin64:::plink_read_bytes
  on.exit(assignInNamespace("plink_read_bytes", old, "quolvin64"), add = TRUE)
  assignInNamespace("plink_read_bytes", 16, "quolvin64")  # 2 variants a piece
  rows <- c(30:11, 1:10)
  for (cols in list(1:25, c(25:20, 3, 3, 1), 7))
    expect_identical(unname(x[rows, cols, drop = FALSE]),
                     g[rows, cols, drop = FALSE])
  # The screen reads its subjects' rows in time order through the same path.
  time <- c(rev(seq_len(30)) + 0.5)
  status <- rep(c(1L, 1L, 0L), 10)
  ids <- sprintf("s%d", seq_len(30))
  ref <- cox_screen(unname(g), time, status, estimates = FALSE,
                    progress = FALSE, chunk_size = 4)
  got <- cox_screen(x, time, status, ids = ids, estimates = FALSE,
                    progress = FALSE, chunk_size = 4)
  expect_identical(got$statistic, ref$statistic)
})

test_that("x$bim gives the variant table in user code too", {
  # The tests run inside the package's namespace, where the method is
  # visible unregistered; user code sees it only through its registration.
  s <- write_variant_set(paste0("1\trs", 1:3, "\t0\t", 1:3, "\tA\tG\n",
                                collapse = ""))
  user <- new.env(parent = globalenv())
  user$x <- plink_bed(s$stem)
  bim <- evalq(x$bim, user)
  expect_identical(bim$id, paste0("rs", 1:3))
  expect_identical(bim$pos, c(1, 2, 3))
})
