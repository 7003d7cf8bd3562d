# cox_screen() checks every argument before the compiled screen runs: each
# bad input stops with a message that names the argument (and the first
# offending row), and no chunk reaches the compiled code.

fixture <- local({
  r <- quolvin64::rossi[1:30, ]
  x <- model.matrix(~ age + prio + fin, r)[, -1]
  list(x = x, df = r[, c("age", "prio", "educ")], time = r$week,
       status = r$arrest, base = cbind(mar = as.numeric(r$mar == "married"),
                                       educ = r$educ))
})

# The arguments of a good call, with some replaced.
call_with <- function(...) {
  args <- list(candidates = fixture$x, time = fixture$time,
               status = fixture$status, progress = FALSE)
  utils::modifyList(args, list(...), keep.null = TRUE)
}

with_na <- function(v, rows, value = NA) { v[rows] <- value; v }

bad_inputs <- list(
  # lengths
  list("status shorter than time", call_with(status = fixture$status[-1]),
       "'status' has 29 elements but there are 30 observations"),
  list("time longer than candidates", call_with(time = c(fixture$time, 5),
                                                 status = c(fixture$status, 1)),
       "'candidates' has 30 rows but there are 31 observations"),
  list("base with too few rows", call_with(base = fixture$base[-30, ]),
       "'base' has 29 rows but there are 30 observations"),
  list("no observations", call_with(time = numeric(0), status = numeric(0),
                                    candidates = matrix(0, 0, 2)),
       "'time' has no rows"),
  # types
  list("character time", call_with(time = as.character(fixture$time)),
       "'time' must be numeric, not character"),
  list("time as a two-column matrix",
       call_with(time = cbind(fixture$time, fixture$time)),
       "'time' must be a vector"),
  list("factor status", call_with(status = factor(fixture$status)),
       "'status' must be numeric, not factor"),
  list("character candidate matrix",
       call_with(candidates = matrix(letters[1:30], 30)),
       "'candidates' must be a numeric matrix"),
  list("factor candidate vector", call_with(candidates = quolvin64::rossi$fin[1:30]),
       "'candidates' must be a numeric matrix, not factor"),
  list("factor column of a data frame",
       call_with(candidates = quolvin64::rossi[1:30, c("age", "fin")]),
       "'candidates' must have numeric columns: column 'fin' is factor"),
  list("character column of a data frame",
       call_with(candidates = data.frame(a = 1:30, b = as.character(1:30))),
       "'candidates' must have numeric columns: column 'b' is character"),
  list("factor column of the base",
       call_with(base = quolvin64::rossi[1:30, c("age", "mar")]),
       "'base' must have numeric columns: column 'mar' is factor"),
  # missing and infinite values
  list("NA time", call_with(time = with_na(fixture$time, c(3, 8))),
       "'time' must be finite: row 3 is NA"),
  list("NaN time", call_with(time = with_na(fixture$time, 2, NaN)),
       "'time' must be finite: row 2 is NaN"),
  list("infinite time", call_with(time = with_na(fixture$time, 5, Inf)),
       "'time' must be finite: row 5 is Inf"),
  list("NA status", call_with(status = with_na(fixture$status, 4)),
       "'status' must be finite: row 4 is NA"),
  list("NA base", call_with(base = local({ b <- fixture$base; b[c(7, 9), 2] <- NA; b })),
       "'base' must be finite: row 7 of column 'educ' is NA"),
  list("infinite base", call_with(base = with_na(fixture$base[, 1], 11, -Inf)),
       "'base' must be finite: row 11 of column 1 is -Inf"),
  # values
  list("status 2", call_with(status = with_na(fixture$status, c(6, 9), 2)),
       "'status' must be 0 \\(censored\\) or 1 \\(event\\): row 6 is 2"),
  list("status -1", call_with(status = with_na(fixture$status, 12, -1)),
       "row 12 is -1"),
  list("more base covariates than a fit takes",
       call_with(time = 1, status = 1, candidates = 1,
                 base = matrix(0, 1, 32767)),
       "'base' has 32767 columns; at most 32766"),
  # options
  list("unknown mode", call_with(mode = "both"), "'mode' must be one of"),
  list("numeric mode", call_with(mode = 1), "'mode' must be one of"),
  list("added without base", call_with(mode = "added"),
       "mode \"added\" needs the base covariates in 'base'"),
  list("zero cores", call_with(cores = 0), "'cores' must be a single whole number from 1"),
  list("fractional cores", call_with(cores = 1.5), "'cores' must be a single whole number"),
  list("cores as text", call_with(cores = "2"), "'cores' must be a single whole number"),
  list("NA cores", call_with(cores = NA_real_), "'cores' must be a single whole number"),
  list("two core counts", call_with(cores = c(1, 2)), "'cores' must be a single whole number"),
  list("cl not a cluster", call_with(cl = list("localhost")),
       "'cl' must be a cluster made by the parallel package"),
  list("zero chunk_size", call_with(chunk_size = 0), "'chunk_size' must be a single whole number from 1"),
  list("fractional chunk_size", call_with(chunk_size = 2.5), "'chunk_size' must be a single whole number"),
  list("unknown p_adjust", call_with(p_adjust = "sidak"), "'p_adjust' must be one of"),
  list("NA p_adjust", call_with(p_adjust = NA_character_), "'p_adjust' must be one of"),
  list("NA progress", call_with(progress = NA), "'progress' must be TRUE or FALSE"),
  list("progress as text", call_with(progress = "yes"), "'progress' must be TRUE or FALSE")
)

test_that("each bad input stops with its message before any compiled call", {
  calls <- 0L
  ns <- asNamespace("quolvin64")
  orig <- get("screen_chunk", envir = ns)
  counting <- function(...) { calls <<- calls + 1L; orig(...) }
  utils::assignInNamespace("screen_chunk", counting, ns = "quolvin64")
  on.exit(utils::assignInNamespace("screen_chunk", orig, ns = "quolvin64"))

  for (case in bad_inputs) {
    expect_error(do.call(cox_screen, case[[2]]), case[[3]], info = case[[1]])
  }
  expect_identical(calls, 0L)
  # The counting worker is live: a good call goes through it.
  r <- do.call(cox_screen, call_with())
  expect_gt(calls, 0L)
  expect_false(anyNA(r$statistic))
})

test_that("accepted forms of the arguments give the same screen", {
  ref <- do.call(cox_screen, call_with())
  same <- list(
    "logical status" = call_with(status = as.logical(fixture$status)),
    "integer time" = call_with(time = as.integer(fixture$time)),
    "one-column matrix time" = call_with(time = matrix(fixture$time)),
    "partial mode name" = call_with(mode = "al"),
    "cores as double" = call_with(cores = 1),
    "chunk_size as double" = call_with(chunk_size = 2)
  )
  for (nm in names(same))
    expect_identical(do.call(cox_screen, same[[nm]])$statistic, ref$statistic,
                     info = nm)
  bonf <- do.call(cox_screen, call_with(p_adjust = "bonf"))
  expect_identical(attr(bonf, "p_adjust"), "bonferroni")
  # Logical candidates are 0/1 columns.
  lg <- fixture$x[, "finyes"] == 1
  expect_identical(do.call(cox_screen, call_with(candidates = lg))$statistic,
                   ref$statistic[3])
})
