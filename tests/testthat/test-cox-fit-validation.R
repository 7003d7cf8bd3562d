# Every bad input to cox_fit() and cox_control() stops in R, before the
# compiled fit is called, with a message that names the argument and, where
# there is one, the first offending row.

# Six observations, one of them a second event at time 3.
vx <- cbind(a = c(1, 2, 3, 4, 5, 6), b = c(0, 1, 0, 1, 1, 0))
vt <- c(5, 3, 8, 2, 7, 3)
vs <- c(1, 0, 1, 1, 0, 1)
vd <- data.frame(t = vt, s = vs, a = vx[, "a"], b = vx[, "b"],
                 w = c(1, 2, 1, 1, 2, 1), g = c(1, 1, 2, 2, 1, 2),
                 row.names = paste0("r", 1:6))

bad_inputs <- list(
  # lengths that differ
  # (the rows of the covariate matrix set the number of observations)
  list(quote(cox_fit(vx, vt[-1], vs)),
       "^'time' has 5 elements but 'x' has 6 rows$"),
  list(quote(cox_fit(vx, vt, vs[-1])),
       "^'status' has 5 elements but 'x' has 6 rows$"),
  list(quote(cox_fit(vx[-1, ], vt, vs)),
       "^'time' has 6 elements and 'status' has 6 elements, but 'x' has 5 rows$"),
  list(quote(cox_fit(1:5, vt, vs)),
       "^'time' has 6 elements and 'status' has 6 elements, but 'x' has 5 rows$"),
  list(quote(cox_fit(vx, vt, vs, weights = 1:5)),
       "^'weights' has 5 elements but 'x' has 6 rows$"),
  list(quote(cox_fit(vx, vt, vs, offset = 1:7)),
       "^'offset' has 7 elements but 'x' has 6 rows$"),
  list(quote(cox_fit(vx, vt, vs, strata = 1:5)),
       "^'strata' has 5 elements but 'x' has 6 rows$"),
  list(quote(cox_fit(vx, matrix(vt[-1]), vs, offset = 1:4, strata = 1:6)),
       "^'time' has 5 rows and 'offset' has 4 elements, but 'x' has 6 rows$"),
  list(quote(cox_fit(vx[1, , drop = FALSE], vt, vs)),
       "but 'x' has 1 row$"),
  list(quote(cox_fit(vx, vt, vs, init = 1)),
       "^'init' has 1 elements but the model has 2 coefficients$"),
  # input that is not numeric
  list(quote(cox_fit(letters[1:6], vt, vs)),
       "^'x' must be a numeric matrix, not character$"),
  list(quote(cox_fit(factor(1:6), vt, vs)),
       "^'x' must be a numeric matrix, not factor$"),
  list(quote(cox_fit(matrix(letters[1:12], 6), vt, vs)),
       "^'x' must be a numeric matrix$"),
  list(quote(cox_fit(data.frame(a = 1:6, f = factor(1:6)), vt, vs)),
       "^'x' must have numeric columns: column 'f' is factor$"),
  list(quote(cox_fit(vx, as.character(vt), vs)),
       "^'time' must be numeric, not character$"),
  list(quote(cox_fit(vx, vt, factor(vs))),
       "^'status' must be numeric, not factor$"),
  list(quote(cox_fit(vx, vt, vs, weights = as.character(vd$w))),
       "^'weights' must be numeric, not character$"),
  list(quote(cox_fit(vx, vt, vs, offset = factor(1:6))),
       "^'offset' must be numeric, not factor$"),
  list(quote(cox_fit(vx, vt, vs, init = c("0", "0"))),
       "^'init' must be a numeric vector$"),
  list(quote(cox_fit(vx, vt, vs, strata = as.list(1:6))),
       "^'strata' must be a vector or a factor, not list$"),
  # NA, NaN and Inf
  list(quote(cox_fit(vx, replace(vt, 4, NaN), vs)),
       "^'time' must be finite: row 4 is NaN$"),
  list(quote(cox_fit(vx, replace(vt, 2, NA), vs)),
       "^'time' must be finite: row 2 is NA$"),
  list(quote(cox_fit(vx, replace(vt, 6, -Inf), vs)),
       "^'time' must be finite: row 6 is -Inf$"),
  list(quote(cox_fit(vx, vt, replace(vs, 5, NA))),
       "^'status' must be finite: row 5 is NA$"),
  list(quote(cox_fit(replace(vx, 9, NA), vt, vs)),
       "^'x' must be finite: row 3 of column 'b' is NA$"),
  list(quote(cox_fit(replace(vx, 2, Inf), vt, vs)),
       "^'x' must be finite: row 2 of column 'a' is Inf$"),
  list(quote(cox_fit(vx, vt, vs, weights = c(1, 1, 1, NaN, 1, 1))),
       "^'weights' must be finite: row 4 is NaN$"),
  list(quote(cox_fit(vx, vt, vs, offset = c(0, 0, Inf, 0, 0, 0))),
       "^'offset' must be finite: row 3 is Inf$"),
  list(quote(cox_fit(vx, vt, vs, init = c(0, NA))),
       "^'init' must be finite: element 2 is NA$"),
  list(quote(cox_fit(vx, vt, vs, strata = c(1, 1, NA, 2, 2, 2))),
       "^'strata' must not be missing: row 3 is NA$"),
  list(quote(cox_fit(vx, vt, vs, strata = c("u", "u", "v", "v", NA, "v"))),
       "^'strata' must not be missing: row 5 is NA$"),
  # values out of range
  list(quote(cox_fit(vx, vt, c(1, 0, 2, 1, 0, 1))),
       "^'status' must be 0 \\(censored\\) or 1 \\(event\\): row 3 is 2$"),
  list(quote(cox_fit(vx, vt, c(1, 0, 1, 1, -1, 1))),
       "^'status' must be 0 \\(censored\\) or 1 \\(event\\): row 5 is -1$"),
  list(quote(cox_fit(vx, vt, vs, weights = c(1, 1, 1, 1, -0.5, 1))),
       "^'weights' must be non-negative: row 5 is -0.5$"),
  list(quote(cox_fit(vx, vt, rep(0, 6))),
       "^'status' has no event with a positive weight"),
  list(quote(cox_fit(vx, vt, vs, weights = 1 - vs)),
       "^'status' has no event with a positive weight"),
  # no rows, too many covariates
  list(quote(cox_fit(matrix(0, 0, 2), numeric(0), numeric(0))),
       "^'x' has no rows: at least one observation is needed$"),
  list(quote(cox_fit(matrix(0, 2, 32768), c(1, 2), c(1, 1))),
       "^'x' has 32768 covariates; at most 32767 are allowed$"),
  # control settings and the tie method
  list(quote(cox_control(max_iter = -1)),
       "^'max_iter' must be a single whole number from 0 to"),
  list(quote(cox_control(max_iter = 2.5)),
       "^'max_iter' must be a single whole number"),
  list(quote(cox_control(max_iter = NA)),
       "^'max_iter' must be a single whole number"),
  list(quote(cox_control(max_iter = c(1, 2))),
       "^'max_iter' must be a single whole number"),
  list(quote(cox_control(eps = -1e-9)),
       "^'eps' must be a single finite number >= 0$"),
  list(quote(cox_control(eps = Inf)),
       "^'eps' must be a single finite number >= 0$"),
  list(quote(cox_control(toler = NaN)),
       "^'toler' must be a single finite number >= 0$"),
  list(quote(cox_control(toler = "1e-9")),
       "^'toler' must be a single finite number >= 0$"),
  list(quote(cox_fit(vx, vt, vs, control = list(max_iter = -3))),
       "^'max_iter' must be a single whole number"),
  list(quote(cox_fit(vx, vt, vs, control = list(maxit = 3))),
       "^'control' has an unknown setting 'maxit'"),
  list(quote(cox_fit(vx, vt, vs, control = 20)),
       "^'control' must be a list made by cox_control\\(\\)$"),
  list(quote(cox_fit(vx, vt, vs, ties = "exact")),
       "^'ties' must be one of \"efron\" or \"breslow\"$"),
  list(quote(cox_fit(vx, vt, vs, ties = c("breslow", "efron"))),
       "^'ties' must be one of"),
  list(quote(cox_fit(vx, vt, vs, ties = NA)),
       "^'ties' must be one of"),
  # arguments the fit does not have, or lacks
  list(quote(cox_fit(vx, vt, vs, wieghts = rep(1, 6))),
       "^cox_fit\\(\\) got 'wieghts' that it does not use$", "wieghts"),
  list(quote(cox_fit(vx, vt, vs, NULL, NULL, NULL, "efron", NULL,
                     cox_control(), FALSE, NULL, 1)),
       "^cox_fit\\(\\) got an unnamed argument that it does not use$", "..."),
  list(quote(cox_fit(vx, vt)), "^'status' is missing$"),
  # the robust variance and its clusters
  list(quote(cox_fit(vx, vt, vs, robust = NA)),
       "^'robust' must be TRUE or FALSE$"),
  list(quote(cox_fit(vx, vt, vs, cluster = 1:3)),
       "^'cluster' has 3 elements but there are 6 observations$"),
  list(quote(cox_fit(vx, vt, vs, cluster = as.list(1:6))),
       "^'cluster' must be a vector or a factor, not list$"),
  list(quote(cox_fit(vx, vt, vs, cluster = c(1, NA, 2, 2, 3, 3))),
       "^'cluster' must not be missing: row 2 is NA$"),
  list(quote(cox_fit(cbind(t, s) ~ a, vd, model = NA)),
       "^'model' must be TRUE or FALSE$"),
  list(quote(cox_fit(vx)), "^'time' is missing$"),
  # the formula method: rows are named as in the data
  list(quote(cox_fit(cbind(t, s) ~ a + b, vd, weights = -w)),
       "^'weights' must be non-negative: row 'r1' is -1$"),
  list(quote(cox_fit(cbind(t, s) ~ a + b,
                     transform(vd, a = replace(a, 5, Inf)))),
       "^'covariates' must be finite: row 'r5' of column 'a' is Inf$"),
  list(quote(cox_fit(cbind(t, s) ~ a,
                     transform(vd, a = replace(a, 2, NA),
                               s = replace(s, 4, 3)))),
       "^'status' must be 0 \\(censored\\) or 1 \\(event\\): row 'r4' is 3$"),
  list(quote(cox_fit(cbind(t, s) ~ a, transform(vd, t = replace(t, 3, Inf)))),
       "^'time' must be finite: row 'r3' is Inf$"),
  list(quote(cox_fit(cbind(t, s) ~ a, vd, offset = rep(c(0, Inf), 3))),
       "^'offset' must be finite: row 'r2' is Inf$"),
  list(quote(cox_fit(t ~ a, vd)),
       "^the response must be a numeric matrix cbind\\(time, status\\), or cbind\\(start, stop, status\\)",
       "x"),
  list(quote(cox_fit(cbind(t, s, a, b) ~ b, vd)),
       "^the response must be a numeric matrix", "x"),
  list(quote(cox_fit(~ a, vd)),
       "^'x' must be a two-sided formula"),
  list(quote(cox_fit(cbind(t, s) ~ a, vd, subset = a > 10)),
       "^the model frame has no rows left", "subset"),
  list(quote(cox_fit(cbind(t, s) ~ a, vd, weights = 1:3)),
       "variable lengths differ \\(found for '\\(weights\\)'\\)"),
  list(quote(cox_fit(cbind(t, s) ~ a, vd, init = c(0, 0))),
       "^'init' has 2 elements but the model has 1 coefficient$"),
  list(quote(cox_fit(cbind(t, s) ~ a, vd, ties = "efr0n")),
       "^'ties' must be one of"),
  list(quote(cox_fit(cbind(t, s) ~ a, vd, control = cox_control(eps = -1))),
       "^'eps' must be a single finite number")
)

test_that("each bad input stops with a message that names it", {
  for (case in bad_inputs) {
    label <- deparse(case[[1]], width.cutoff = 500L)
    expect_error(eval(case[[1]]), case[[2]], info = label)
    # Every error but model.frame()'s own is the package's classed
    # condition, and carries the argument at fault: the one its message
    # opens with, or the one the table gives.
    cnd <- tryCatch(eval(case[[1]]), error = identity)
    if (grepl("variable lengths differ", conditionMessage(cnd))) next
    expect_s3_class(cnd, "quolvin64_error")
    named <- regmatches(conditionMessage(cnd),
                        regexec("^'([^']+)'", conditionMessage(cnd)))[[1]]
    expected <- if (length(case) > 2L) case[[3]] else named[2]
    expect_false(is.na(expected), info = label)
    expect_identical(cnd$argument, expected, info = label)
  }
})

test_that("an error about a row carries the row, as the user knows it", {
  vx_na <- replace(vx, 9, NA)
  cases <- list(
    list(quote(cox_fit(vx, vt, vs, weights = c(1, 1, 1, 1, -0.5, 1))),
         "weights", 5L),
    list(quote(cox_fit(vx_na, vt, vs)), "x", 3L),
    list(quote(cox_fit(vx, vt, c(1, 0, 2, 1, 0, 1))), "status", 3L),
    list(quote(cox_fit(vx, vt, vs, strata = c(1, 1, NA, 2, 2, 2))),
         "strata", 3L),
    list(quote(cox_fit(vx, vt, vs, cluster = c(1, NA, 2, 2, 3, 3))),
         "cluster", 2L),
    # The formula method names the data's rows.
    list(quote(cox_fit(cbind(t, s) ~ a + b, vd, weights = -w)),
         "weights", "r1"),
    list(quote(cox_fit(cbind(t, s) ~ a, transform(vd, t = replace(t, 3, Inf)))),
         "time", "r3"),
    # After na.action dropped rows 2 and 3, the fourth row is still "4".
    list(quote(cox_fit(cbind(t, s) ~ a,
                       transform(vd, a = replace(a, 2:3, NA),
                                 s = replace(s, 4, 3)),
                       weights = w)), "status", "r4"),
    list(quote(cox_fit(cbind(t, s) ~ a,
                       data.frame(t = vt, s = replace(vs, 5, 7),
                                  a = replace(vx[, 1], 1, NA)))),
         "status", "5"))
  for (cs in cases) {
    label <- deparse(cs[[1]], width.cutoff = 500L)
    cnd <- tryCatch(eval(cs[[1]]), error = identity)
    expect_s3_class(cnd, "quolvin64_bad_row")
    expect_identical(cnd$argument, cs[[2]], info = label)
    expect_identical(cnd$row, cs[[3]], info = label)
    shown <- if (grepl("^r", cs[[3]])) paste0("'", cs[[3]], "'") else cs[[3]]
    expect_match(conditionMessage(cnd), paste0("row ", shown, "( |$)"),
                 info = label)
  }
  # A wrong length is its own class, naming the first argument at fault.
  cnd <- tryCatch(cox_fit(vx, vt[-1], vs[-1]), error = identity)
  expect_s3_class(cnd, "quolvin64_bad_length")
  expect_identical(cnd$argument, "time")
  cnd <- tryCatch(cox_fit(vx, vt, vs, cluster = 1:3), error = identity)
  expect_s3_class(cnd, "quolvin64_bad_length")
  expect_identical(cnd$argument, "cluster")
  # So is an argument that the fit does not take.
  cnd <- tryCatch(cox_fit(cbind(t, s) ~ a, vd, wieghts = w), error = identity)
  expect_s3_class(cnd, "quolvin64_unused_argument")
  expect_identical(cnd$argument, "wieghts")
})

test_that("the fixtures are valid, so each error comes from its one change", {
  expect_s3_class(cox_fit(vx, vt, vs), "cox_fit")
  expect_s3_class(cox_fit(cbind(t, s) ~ a + b, vd, weights = w, strata = g),
                  "cox_fit")
})

test_that("a failed call leaves the user's objects as they were", {
  vx0 <- vx
  vt0 <- vt
  vs0 <- vs
  vd0 <- vd
  w <- c(1, 1, 1, 1, -0.5, 1)
  w0 <- w
  for (case in bad_inputs) try(eval(case[[1]]), silent = TRUE)
  expect_error(cox_fit(vx, vt, vs, weights = w), "'weights'")
  expect_identical(list(vx, vt, vs, vd, w), list(vx0, vt0, vs0, vd0, w0))
})

test_that("accepted variants of the inputs are accepted", {
  ref <- cox_fit(vx, vt, vs)
  # logical status, integer time, a data frame of numeric columns
  expect_identical(coef(cox_fit(vx, as.integer(vt), vs == 1)), coef(ref))
  expect_identical(coef(cox_fit(as.data.frame(vx), vt, vs)), coef(ref))
  # a one-column matrix for time, weights of zero on some rows
  expect_identical(coef(cox_fit(vx, matrix(vt), vs)), coef(ref))
  expect_s3_class(cox_fit(vx, vt, vs, weights = c(1, 1, 1, 1, 0, 1)),
                  "cox_fit")
  # a control list is checked and completed like cox_control()
  expect_identical(cox_fit(vx, vt, vs, control = list(max_iter = 3))$control,
                   cox_control(max_iter = 3))
  expect_identical(cox_control(), structure(
    list(max_iter = 20L, eps = 1e-9, toler = .Machine$double.eps^0.75),
    class = "cox_control"))
  expect_identical(cox_control(max_iter = 0)$max_iter, 0L)
  expect_identical(cox_control(eps = 0, toler = 0)[c("eps", "toler")],
                   list(eps = 0, toler = 0))
  # negative times are times like any other
  expect_equal(coef(cox_fit(vx, vt - 100, vs)), coef(ref), tolerance = 0)
})
