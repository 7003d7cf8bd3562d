# split_followup(): the pieces of each row against a hand-made table, the
# per-row cut points, and its checks. The fits on split data are tested in
# test-fit-startstop.R.

test_that("rows are cut at the given times inside their follow-up", {
  d <- data.frame(id = c("p", "q", "r"), time = c(5, 3, 8),
                  status = c(1L, 0L, 1L), x = c(1.5, 2, 3), e = c(0, 1, 2))
  s <- split_followup(d, c(6, 2, 4, 4), entry = "e")
  expect_equal(names(s), c("id", "status", "x", "start", "stop", "episode"))
  expect_equal(s$id, c("p", "p", "p", "q", "q", "r", "r", "r"))
  expect_equal(s$start, c(0, 2, 4, 1, 2, 2, 4, 6))
  expect_equal(s$stop, c(2, 4, 5, 2, 3, 4, 6, 8))
  expect_equal(s$status, c(0L, 0L, 1L, 0L, 0L, 0L, 0L, 1L))
  expect_equal(s$x, rep(d$x, c(3, 2, 3)))
  # The window among the cut points: q's first piece and r's first lie in
  # the windows that their entries fall in.
  expect_equal(s$episode, c(1L, 2L, 3L, 1L, 2L, 2L, 3L, 4L))

  # Without an entry, follow-up starts at 0; cut points outside every
  # follow-up, or on its ends, cut nothing.
  s0 <- split_followup(d, c(0, 3, 8, 20))
  expect_equal(s0$start, c(0, 3, 0, 0, 3))
  expect_equal(s0$stop, c(3, 5, 3, 3, 8))
  expect_equal(s0$status, c(0L, 1L, 0L, 0L, 1L))
  expect_equal(s0$e, rep(d$e, c(2, 1, 2)))

  # Per-row cut points, from a number or a list per row; a logical status
  # stays logical; 'id' names a new column of the source rows.
  d$cut <- c(1, NA, 7)
  d$cuts <- I(list(c(4, 1), numeric(0), 7))
  d$status <- d$status == 1L
  rows <- list(cut = c(1L, 1L, 2L, 3L, 3L), cuts = c(1L, 1L, 1L, 2L, 3L, 3L))
  for (col in names(rows)) {
    s1 <- split_followup(d, col, id = "row")
    expect_equal(s1$row, rows[[col]])
    expect_type(s1$status, "logical")
    expect_equal(sum(s1$status), 2)
  }
  s2 <- split_followup(d, "cuts")
  expect_equal(s2$stop, c(1, 4, 5, 3, 7, 8))
  expect_equal(s2$episode, c(1L, 2L, 3L, 1L, 1L, 2L))
})

test_that("a row with a missing time is kept whole for na.action", {
  d <- data.frame(time = c(4, NA), status = c(1, 0))
  s <- split_followup(d, 2)
  expect_equal(s$start, c(0, 2, 0))
  expect_equal(s$stop, c(2, 4, NA))
})

test_that("split_followup names the argument and the row at fault", {
  d <- data.frame(time = c(4, 2, 6), status = c(1, 0, 1), e = c(0, 2, 1))
  cases <- list(
    list(quote(split_followup(d, 1, entry = "e")),
         "row 2 has entry 2 and time 2", "entry"),
    list(quote(split_followup(transform(d, time = c(4, -1, 6)), 1)),
         "row 2 is -1 \\(without 'entry' follow-up starts at 0\\)", "time"),
    list(quote(split_followup(d, 1, time = "t")),
         "names the column 't', which 'data' does not have", "time"),
    list(quote(split_followup(d, c(1, NA))), "without NA", "at"),
    list(quote(split_followup(d, "zz")), "name of a column", "at"),
    list(quote(split_followup(d, Inf)), "'at' must be finite", "at"),
    list(quote(split_followup(transform(d, stop = 1), 1)),
         "already has a column 'stop'", "data"),
    list(quote(split_followup(as.list(d), 1)), "must be a data frame",
         "data"))
  for (case in cases) {
    e <- expect_error(eval(case[[1]]), case[[2]],
                      class = "quolvin64_error")
    expect_equal(e$argument, case[[3]])
  }
})
