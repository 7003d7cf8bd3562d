# The host-side library quolvin64host: loaded beside the module, reached
# only through its registered routines, bound to the module's entries, and
# built with the module's floating-point discipline. Helpers in
# helper-objects.R.

host_path <- function() {
  dll <- getLoadedDLLs()[["quolvin64host"]]
  expect_false(is.null(dll))
  dll[["path"]]
}

test_that("the host library loads from the installed package beside the module", {
  path <- host_path()
  expect_identical(normalizePath(dirname(path)),
                   normalizePath(dirname(module_path())))
  dll <- getLoadedDLLs()[["quolvin64host"]]
  expect_false(dll[["dynamicLookup"]])
  routines <- getDLLRegisteredRoutines(dll)$.Call
  expect_true(all(c("qvh_module_bound", "qvh_gather") %in% names(routines)))
  expect_true(.Call(quolvin64:::host_routines$qvh_module_bound))
})

test_that("the host library exports only its R_init routine", {
  skip_if(module_format() != "elf")
  exports <- parse_exports(tool_output("nm", c("-D", "--defined-only"),
                                       host_path()), "elf")
  expect_identical(exports$name, "R_init_quolvin64host")
  # The module's entries are reached through the module, never linked in.
  undefined <- tool_output("nm", c("-D", "--undefined-only"), host_path())
  expect_false(any(grepl("coxfit[2xc]_$", undefined)))
})

test_that("the host library contains no fused multiply-add instructions", {
  code <- tool_output("objdump", c("-d", "--no-show-raw-insn"), host_path())
  expect_gt(length(code), 20L)
  expect_identical(grep(fused_pattern, code, value = TRUE), character())
})

test_that("the compiled gather is R's row and column indexing, as doubles", {
  gather <- quolvin64:::host_gather
  set.seed(20)
  d <- matrix(rnorm(35), 7, 5)
  d[c(3, 12)] <- c(NA, NaN)
  d[20] <- -Inf
  i <- matrix(sample(c(-3:3, NA), 35, TRUE), 7, 5)
  i[1, 1] <- .Machine$integer.max
  l <- matrix(sample(c(TRUE, FALSE, NA), 35, TRUE), 7, 5)
  rows <- c(7L, 2L, 2L, 5L, 1L)
  cols <- c(4L, 1L, 4L)
  for (x in list(d, i, l)) {
    want <- x[rows, cols, drop = FALSE]
    storage.mode(want) <- "double"
    got <- gather(x, rows, cols)
    expect_identical(got, unname(want))
    # NA stays NA and NaN stays NaN, as R's own copy keeps them.
    expect_identical(is.na(got) & !is.nan(got), is.na(want) & !is.nan(want))
    expect_identical(gather(x, NULL, 2L), unname(x[, 2L, drop = FALSE] + 0))
  }
  expect_identical(dim(gather(d, integer(), 1:2)), c(0L, 2L))
  expect_identical(dim(gather(d, 1:3, integer())), c(3L, 0L))
})

test_that("the compiled gather stops on indices out of range, never reads past", {
  gather <- quolvin64:::host_gather
  x <- matrix(1, 3, 2)
  cases <- list(list(0L, 1L, "rows"), list(4L, 1L, "rows"),
                list(NA_integer_, 1L, "rows"), list(1L, 3L, "cols"),
                list(1L, 1.5, "cols"), list(1L, NaN, "cols"),
                list("1", 1L, "rows"))
  for (case in cases)
    expect_error(gather(x, case[[1]], case[[2]]), case[[3]], fixed = TRUE)
  expect_error(gather(1:3, 1L, 1L), "must be a matrix")
  expect_error(gather(matrix("a"), 1L, 1L), "double, integer or logical")
})

test_that("the compiled column counts are colSums() over the observed values, to the bit", {
  counts <- quolvin64:::host_column_counts
  # Sums whose rounding shows how they accumulate: 1 followed by 99 values
  # of 1e-16 is 1 when summed in double, but not in long double.
  tiny <- c(1, rep(1e-16, 99))
  x <- cbind(tiny = tiny,
             tiny_na = replace(tiny, c(3, 50), NA),
             all_na = NA_real_,
             nan_and_na = replace(rep(0.1, 100), c(2, 9), c(NaN, NA)),
             inf = replace(rep(1, 100), 4, Inf),
             both_inf = replace(rep(1, 100), 4:5, c(Inf, -Inf)),
             overflow = c(1e308, 1e308, -1e308, rep(0.3, 97)),
             thirds = c(NA, rep(1 / 3, 99)))
  cols <- c(8, 1:7, 2)  # any order, repeats allowed
  r <- counts(x, cols)
  xc <- x[, cols, drop = FALSE]
  expect_identical(r$sums, unname(colSums(xc, na.rm = TRUE)))
  expect_identical(r$obs, unname(nrow(x) - colSums(is.na(xc))))
  expect_identical(r$obs[1:3], c(99, 100, 98))
  expect_error(counts(x, 9L), "outside")
})

test_that("the compiled scan finds the columns with a value that is not finite", {
  x <- cbind(plain = c(1, 2, 3), na = c(1, NA, 3), nan = c(NaN, 1, 1),
             inf = c(1, 1, -Inf), overflow = c(1e308, 1e308, 1),
             plain2 = c(0, -0, 5e-324))
  expect_identical(quolvin64:::host_nonfinite_columns(x), 2:4)
  # Outside columns whose sums overflow, what the screen took from colSums.
  y <- x[, -5]
  expect_identical(quolvin64:::host_nonfinite_columns(y),
                   unname(which(!is.finite(colSums(y)))))
  expect_identical(quolvin64:::host_nonfinite_columns(x[, 0, drop = FALSE]),
                   integer(0))
})
