# cox_screen() checks every argument before the compiled screen runs: each
# bad input stops with a message that names the argument (and the first
# offending row), in a condition whose field 'argument' names it too, and
# no chunk reaches the compiled code.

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
       "'status' has 29 elements but 'candidates' has 30 rows, one per subject",
       "status"),
  list("time longer than candidates", call_with(time = c(fixture$time, 5),
                                                 status = c(fixture$status, 1)),
       "'time' has 31 elements but 'candidates' has 30 rows, one per subject",
       "time"),
  list("base with too few rows", call_with(base = fixture$base[-30, ]),
       "'base' has 29 rows but 'candidates' has 30 rows, one per subject",
       "base"),
  list("no observations", call_with(time = numeric(0), status = numeric(0),
                                    candidates = matrix(0, 0, 2)),
       "'time' has no rows", "time"),
  # types
  list("character time", call_with(time = as.character(fixture$time)),
       "'time' must be numeric, not character", "time"),
  list("time as a two-column matrix",
       call_with(time = cbind(fixture$time, fixture$time)),
       "'time' must be a vector", "time"),
  list("factor status", call_with(status = factor(fixture$status)),
       "'status' must be numeric, not factor", "status"),
  list("character candidate matrix",
       call_with(candidates = matrix(letters[1:30], 30)),
       "'candidates' must be a numeric matrix", "candidates"),
  list("factor candidate vector", call_with(candidates = quolvin64::rossi$fin[1:30]),
       "'candidates' must be a numeric matrix, not factor", "candidates"),
  list("factor column of a data frame",
       call_with(candidates = quolvin64::rossi[1:30, c("age", "fin")]),
       "'candidates' must have numeric columns: column 'fin' is factor",
       "candidates"),
  list("character column of a data frame",
       call_with(candidates = data.frame(a = 1:30, b = as.character(1:30))),
       "'candidates' must have numeric columns: column 'b' is character",
       "candidates"),
  # missing and infinite values
  list("NA time", call_with(time = with_na(fixture$time, c(3, 8))),
       "'time' must be finite: row 3 is NA", "time"),
  list("NaN time", call_with(time = with_na(fixture$time, 2, NaN)),
       "'time' must be finite: row 2 is NaN", "time"),
  list("infinite time", call_with(time = with_na(fixture$time, 5, Inf)),
       "'time' must be finite: row 5 is Inf", "time"),
  list("NA status", call_with(status = with_na(fixture$status, 4)),
       "'status' must be finite: row 4 is NA", "status"),
  list("NA base", call_with(base = local({ b <- fixture$base; b[c(7, 9), 2] <- NA; b })),
       "'base' must be finite: row 7 of column 'educ' is NA", "base"),
  list("infinite base", call_with(base = with_na(fixture$base[, 1], 11, -Inf)),
       "'base' must be finite: row 11 of column 1 is -Inf", "base"),
  # values
  list("status 2", call_with(status = with_na(fixture$status, c(6, 9), 2)),
       "'status' must be 0 \\(censored\\) or 1 \\(event\\): row 6 is 2",
       "status"),
  list("status -1", call_with(status = with_na(fixture$status, 12, -1)),
       "row 12 is -1", "status"),
  list("more base covariates than a fit takes",
       call_with(time = 1, status = 1, candidates = 1,
                 base = matrix(0, 1, 32767)),
       "'base' has 32767 columns; at most 32766", "base"),
  # options
  list("unknown mode", call_with(mode = "both"), "'mode' must be one of",
       "mode"),
  list("numeric mode", call_with(mode = 1), "'mode' must be one of", "mode"),
  list("added without base", call_with(mode = "added"),
       "mode \"added\" needs the base covariates in 'base'", "base"),
  list("zero cores", call_with(cores = 0), "'cores' must be a single whole number from 1",
       "cores"),
  list("fractional cores", call_with(cores = 1.5), "'cores' must be a single whole number",
       "cores"),
  list("cores as text", call_with(cores = "2"), "'cores' must be a single whole number",
       "cores"),
  list("NA cores", call_with(cores = NA_real_), "'cores' must be a single whole number",
       "cores"),
  list("two core counts", call_with(cores = c(1, 2)), "'cores' must be a single whole number",
       "cores"),
  list("cl not a cluster", call_with(cl = list("localhost")),
       "'cl' must be a cluster made by the parallel package", "cl"),
  list("zero chunk_size", call_with(chunk_size = 0), "'chunk_size' must be a single whole number from 1",
       "chunk_size"),
  list("fractional chunk_size", call_with(chunk_size = 2.5), "'chunk_size' must be a single whole number",
       "chunk_size"),
  list("unknown p_adjust", call_with(p_adjust = "sidak"), "'p_adjust' must be one of",
       "p_adjust"),
  list("NA p_adjust", call_with(p_adjust = NA_character_), "'p_adjust' must be one of",
       "p_adjust"),
  list("NA progress", call_with(progress = NA), "'progress' must be TRUE or FALSE",
       "progress"),
  list("progress as text", call_with(progress = "yes"), "'progress' must be TRUE or FALSE",
       "progress")
  ,
  # a time of the wrong length is named, not the status that matches
  list("time one short", call_with(time = fixture$time[-1]),
       "'time' has 29 elements but 'candidates' has 30 rows, one per subject",
       "time"),
  # no information in the partial likelihood
  list("every subject censored", call_with(status = rep(0, 30)),
       "'status' has no event with a positive weight: the partial likelihood",
       "status"),
  list("a single observation", call_with(time = 3, status = 1,
                                         candidates = matrix(1, 1, 2)),
       "'time' has a single observation", "time"),
  # options of the estimates and of missing values
  list("NA estimates", call_with(estimates = NA), "'estimates' must be TRUE or FALSE",
       "estimates"),
  list("conf_level 1", call_with(conf_level = 1), "'conf_level' must be a single number between 0 and 1",
       "conf_level"),
  list("conf_level as text", call_with(conf_level = "0.9"), "'conf_level' must be",
       "conf_level"),
  list("unknown missing", call_with(missing = "drop"), "'missing' must be one of \"omit\", \"mean\", \"na\"",
       "missing"),
  list("out_file a number", call_with(out_file = 3), "'out_file' must be a single file name",
       "out_file"),
  # sources
  list("function without n_candidates",
       call_with(candidates = function(cols) fixture$x[, cols, drop = FALSE]),
       "'candidates' is a function: give the number of candidates in 'n_candidates'",
       "n_candidates"),
  list("n_candidates beside a matrix", call_with(n_candidates = 3),
       "'n_candidates' is only used when 'candidates' is a function",
       "n_candidates"),
  list("names of the wrong length", call_with(names = c("a", "b")),
       "'names' has 2 elements but there are 3 candidates", "names"),
  list("ids without row names", call_with(candidates = unname(fixture$x),
                                          ids = as.character(1:30)),
       "'ids' was given but 'candidates' has no row identifiers", "ids"),
  list("ids of the wrong length",
       call_with(candidates = `rownames<-`(fixture$x, paste0("s", 1:30)),
                 ids = paste0("s", 1:29)),
       "'ids' has 29 elements but 'time' has 30 elements, one per subject",
       "ids"),
  list("ids not in the candidates",
       call_with(candidates = `rownames<-`(fixture$x, paste0("s", 1:30)),
                 ids = paste0("s", c(1:28, 31, 32))),
       "2 subject\\(s\\) of 'ids' are not rows of 'candidates': 's31', 's32'",
       "ids"),
  list("repeated ids",
       call_with(candidates = `rownames<-`(fixture$x, paste0("s", 1:30)),
                 ids = paste0("s", c(1:29, 1))),
       "'ids' must be unique: row 30 repeats 's1'", "ids"),
  list("missing ids",
       call_with(candidates = `rownames<-`(fixture$x, paste0("s", 1:30)),
                 ids = replace(paste0("s", 1:30), 4, NA)),
       "'ids' must not be missing: row 4 is NA", "ids"),
  list("repeated row identifiers of the candidates",
       call_with(candidates = `rownames<-`(fixture$x, paste0("s", c(1:29, 1))),
                 ids = paste0("s", 1:30)),
       "the row identifiers of 'candidates' must be unique: 's1' repeats",
       "candidates")
)

test_that("each bad input stops with its message before any compiled call", {
  calls <- 0L
  ns <- asNamespace("quolvin64")
  # Every compiled call of the screen goes through one of these: the
  # compiled screen, a fitter made for the fits of one size, or the host
  # library's loops of fits.
  entries <- c("screen_chunk", "screen_fitter", "host_screen_estimates",
               "host_fill_missing")
  orig <- lapply(stats::setNames(nm = entries), get, envir = ns)
  for (nm in entries) local({
    f <- orig[[nm]]
    utils::assignInNamespace(nm, function(...) { calls <<- calls + 1L; f(...) },
                             ns = "quolvin64")
  })
  on.exit(for (nm in entries)
    utils::assignInNamespace(nm, orig[[nm]], ns = "quolvin64"))

  for (case in bad_inputs) {
    expect_error(do.call(cox_screen, case[[2]]), case[[3]], info = case[[1]])
    # The condition is the package's, and names the argument at fault.
    cnd <- tryCatch(do.call(cox_screen, case[[2]]), error = identity)
    expect_s3_class(cnd, "quolvin64_error")
    expect_identical(cnd$argument, case[[4]], info = case[[1]])
  }
  expect_identical(calls, 0L)
  # The counting worker is live: a good call goes through it.
  for (est in c(TRUE, FALSE)) {
    calls <- 0L
    r <- do.call(cox_screen, call_with(estimates = est))
    expect_gt(calls, 0L)
    expect_false(anyNA(r$statistic))
  }
})

test_that("a wrong length and a wrong row are their own classes", {
  cnd <- tryCatch(do.call(cox_screen, call_with(status = fixture$status[-1])),
                  error = identity)
  expect_s3_class(cnd, "quolvin64_bad_length")
  expect_identical(cnd$argument, "status")
  ids <- replace(paste0("s", 1:30), 4, NA)
  cnd <- tryCatch(do.call(cox_screen, call_with(
    candidates = `rownames<-`(fixture$x, paste0("s", 1:30)), ids = ids)),
    error = identity)
  expect_s3_class(cnd, "quolvin64_bad_row")
  expect_identical(cnd[c("argument", "row")], list(argument = "ids", row = 4L))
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
