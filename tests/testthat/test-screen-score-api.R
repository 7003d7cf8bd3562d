# cox_screen(test = "score"): the score columns against the plain-R
# reference, the refinement against test = "lr", every source and backend,
# out_file, the methods and the argument errors.

score_api_data <- local({
  set.seed(11)
  n <- 300
  time <- round(rexp(n, 0.2), 1) + 0.1    # many ties
  status <- rbinom(n, 1, 0.4)
  base <- cbind(age = rnorm(n), sex = rbinom(n, 1, 0.5))
  x <- matrix(rbinom(n * 60, 2, 0.25), n, 60,
              dimnames = list(NULL, paste0("v", 1:60)))
  x[, 3] <- x[, 3] + status             # two strong signals
  x[, 40] <- x[, 40] + 2 * status
  x[, 7] <- 1                           # constant
  x[c(5, 9), 12] <- NA                  # missing calls
  list(x = x, time = time, status = status, base = base)
})

score_screen <- function(mode, ...) {
  d <- score_api_data
  cox_screen(d$x, d$time, d$status,
             base = if (mode == "added") d$base, progress = FALSE, ...)
}

# The rows of test = "lr" that a score screen must reproduce.
lr_columns <- c("candidate", "statistic", "p_value", "p_adjusted", "coef",
                "se", "hr", "hr_lower", "hr_upper", "wald_p", "n", "events",
                "iterations", "converged", "reason")

test_that("score_z matches the plain-R Efron sums through cox_screen", {
  d <- score_api_data
  o <- order(d$time)
  for (mode in c("alone", "added")) {
    sc <- suppressWarnings(score_screen(mode, test = "score", refine = 0))
    zb <- NULL
    beta <- numeric(0)
    if (mode == "added") {
      zb <- scale(d$base[o, ], scale = FALSE)
      beta <- ref_base_beta(d$time[o], d$status[o], zb)
    }
    for (j in c(1, 3, 12, 40)) {
      keep <- !is.na(d$x[o, j])
      zj <- if (!is.null(zb)) zb[keep, , drop = FALSE]
      bj <- if (j == 12 && mode == "added")
        ref_base_beta(d$time[o][keep], d$status[o][keep], zj) else beta
      ref <- ref_score(d$time[o][keep], d$status[o][keep], d$x[o, j][keep],
                       zj, bj)
      # The base coefficients of the reference come from its own Newton
      # iterations, so the comparison is as close as the two fits agree.
      expect_equal(sc$score_z[j], unname(ref$z), tolerance = 1e-7,
                   info = paste(mode, j))
    }
    expect_true(is.na(sc$score_z[7]))
    expect_identical(sc$reason[7], "fewer than 2 distinct values")
  }
})

test_that("refine = 1 is test = \"lr\" bit for bit; refined rows keep its bits", {
  for (mode in c("alone", "added")) for (est in c(TRUE, FALSE)) {
    info <- paste(mode, est)
    lr <- suppressWarnings(score_screen(mode, estimates = est))
    one <- suppressWarnings(score_screen(mode, estimates = est,
                                         test = "score", refine = 1))
    cols <- intersect(lr_columns, names(lr))
    expect_identical(as.data.frame(one)[cols], as.data.frame(lr)[cols],
                     info = info)
    expect_true(all(one$test == "lr"), info = info)
    sc <- suppressWarnings(score_screen(mode, estimates = est,
                                        test = "score", refine = 0.2))
    r <- which(sc$test == "lr")
    expect_gt(length(r), 5L)
    expect_true(all(sc$score_p[r] < 0.2))
    same <- setdiff(cols, "p_adjusted")
    expect_identical(as.data.frame(sc)[r, same], as.data.frame(lr)[r, same],
                     info = info)
  }
})

test_that("unrefined rows carry the score statistic and p-value", {
  sc <- suppressWarnings(score_screen("added", test = "score"))
  s <- which(sc$test == "score" & !is.na(sc$score_z))
  expect_gt(length(s), 50L)
  expect_identical(sc$statistic[s], sc$score_z[s]^2)
  expect_identical(sc$p_value[s], sc$score_p[s])
  expect_true(all(is.na(sc$coef[s]) & is.na(sc$hr[s])))
  expect_true(all(startsWith(sc$reason[s],
                             "not refined: score p-value above refine")))
  expect_true(all(sc$score_p[s] >= 1e-3))
  r <- which(sc$test == "lr")
  expect_setequal(sc$candidate[r], c("v3", "v40"))
  # refine = 0 refits nothing.
  none <- suppressWarnings(score_screen("added", test = "score", refine = 0))
  expect_true(all(none$test == "score"))
  expect_true(all(is.na(none$coef)))
  expect_identical(none$score_z, sc$score_z)
  expect_identical(none$score_p, sc$score_p)
})

test_that("print, summary, subsets and lambda describe a score screen", {
  sc <- suppressWarnings(score_screen("added", test = "score"))
  out <- capture.output(print(sc))
  expect_match(out[1L], "^Cox score screen")
  expect_true(any(grepl("Refined by likelihood ratio \\(score p-value < 0.001\\): 2 of 60 candidates",
                        out)))
  sm <- summary(sc)
  lam <- median(sc$score_z^2, na.rm = TRUE) / qchisq(0.5, 1)
  expect_equal(sm$lambda, lam)
  expect_true(any(grepl("Refined", capture.output(print(sm)))))
  sub <- sc[sc$test == "lr", ]
  expect_s3_class(sub, "cox_screen")
  expect_true(any(grepl("2 of 2 candidates", capture.output(print(sub)))))
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(sc))
  expect_silent(plot(sc, type = "qq"))
})

test_that("every backend and out_file give the same score screen", {
  d <- score_api_data
  run <- function(progress = FALSE, ...) suppressWarnings(
    cox_screen(d$x, d$time, d$status, base = d$base, progress = progress,
               test = "score", refine = 0.05, chunk_size = 16, ...))
  ref <- run()
  out <- tempfile(fileext = ".tsv")
  on.exit(unlink(out))
  runs <- list(file = function() run(out_file = out),
               progress = function() { r <- NULL
                 stderr_of(r <- run(progress = TRUE)); r })
  if (.Platform$OS.type != "windows")
    runs$fork <- function() run(cores = 2)
  runs$psock <- function() {
    cl <- parallel::makePSOCKcluster(2)
    on.exit(parallel::stopCluster(cl))
    set_paths <- function(p) invisible(.libPaths(p))
    environment(set_paths) <- baseenv()
    parallel::clusterCall(cl, set_paths, .libPaths())
    run(cl = cl)
  }
  for (nm in names(runs))
    expect_identical(as.data.frame(runs[[nm]]()), as.data.frame(ref),
                     info = nm)
  back <- utils::read.delim(out, stringsAsFactors = FALSE)
  expect_identical(back$test, ref$test)
  expect_identical(back$score_z, ref$score_z)
  expect_identical(back$score_p, ref$score_p)
  expect_identical(back$p_value, ref$p_value)
})

test_that("a reader function and PLINK files screen by score too", {
  d <- score_api_data
  g <- pmin(d$x[, c(1:6, 8:60)], 2)
  ref <- suppressWarnings(cox_screen(g, d$time, d$status, progress = FALSE,
                                     test = "score"))
  reader <- function(cols) g[, cols, drop = FALSE]
  got <- suppressWarnings(cox_screen(reader, d$time, d$status,
                                     n_candidates = ncol(g),
                                     names = colnames(g), progress = FALSE,
                                     test = "score"))
  expect_identical(got$score_z, ref$score_z)
  expect_identical(got$statistic, ref$statistic)
  stem <- tempfile()
  paths <- quolvin64:::write_plink_bed(g, stem)
  on.exit(unlink(paths))
  bed <- plink_bed(stem)
  pl <- suppressWarnings(cox_screen(bed, d$time, d$status, progress = FALSE,
                                    test = "score"))
  expect_equal(pl$score_z, ref$score_z, tolerance = 1e-12)
  expect_identical(pl$test, ref$test)
})

test_that("bad 'test' and 'refine' are errors naming the argument", {
  cases <- list(
    list(args = list(test = "scroe"), argument = "test", msg = "'test' must be"),
    list(args = list(test = 1), argument = "test", msg = "'test' must be"),
    list(args = list(test = "score", refine = -0.1), argument = "refine",
         msg = "'refine' must be a single number from 0 to 1"),
    list(args = list(test = "score", refine = 1.5), argument = "refine",
         msg = "'refine'"),
    list(args = list(test = "score", refine = NA_real_), argument = "refine",
         msg = "'refine'"),
    list(args = list(test = "score", refine = "0.01"), argument = "refine",
         msg = "'refine'"),
    list(args = list(test = "score", refine = c(0.1, 0.2)),
         argument = "refine", msg = "'refine'"),
    list(args = list(test = "score", strata = rep(1:2, 150)),
         argument = "test", msg = "without 'strata' or 'entry'"),
    list(args = list(test = "score", entry = rep(0, 300)),
         argument = "test", msg = "without 'strata' or 'entry'"))
  for (cc in cases) {
    err <- tryCatch(do.call(score_screen, c(list("alone"), cc$args)),
                    quolvin64_error = function(e) e)
    expect_s3_class(err, "quolvin64_error")
    expect_identical(err$argument, cc$argument)
    expect_match(conditionMessage(err), cc$msg, fixed = TRUE)
  }
})

test_that("refined rows added to a base keep the bits of their place in the chunk", {
  # Each fit centres the base block again: a refit out of its place would
  # differ in the last bits from the likelihood-ratio screen.
  set.seed(3)
  n <- 1000
  time <- rexp(n)
  status <- rbinom(n, 1, 0.3)
  x <- matrix(rnorm(n * 150), n, 150)
  base <- matrix(rnorm(n * 3), n, 3)
  for (est in c(TRUE, FALSE)) {
    lr <- cox_screen(x, time, status, base = base, progress = FALSE,
                     estimates = est)
    sc <- cox_screen(x, time, status, base = base, progress = FALSE,
                     estimates = est, test = "score", refine = 0.3)
    r <- which(sc$test == "lr")
    expect_gt(length(r), 20L)
    expect_lt(length(r), 150L)
    expect_identical(sc$statistic[r], lr$statistic[r])
    if (est) expect_identical(sc$coef[r], lr$coef[r])
  }
})
