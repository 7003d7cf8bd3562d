# cox_screen(): statistics, sorting, chunking, parallel runs, missing values
# and the methods of its result.

rossi_x <- model.matrix(~ fin + age + race + wexp + mar + paro + prio + educ,
                        quolvin64::rossi)[, -1]
rossi_time <- quolvin64::rossi$week
rossi_status <- quolvin64::rossi$arrest

# One plain fit through the full fit entry: zero offsets, unit weights, one
# stratum, Efron ties, 20 iterations from zero coefficients. The data must
# be sorted by time. Returns the log likelihood at zero and at the fit.
plain_fit_loglik <- function(time, status, x) {
  stopifnot(NROW(x) == length(time), !is.unsorted(time))
  call_coxfit2_defaults(time, status, x)$loglik
}

# Efron's log partial likelihood of a linear predictor, transcribed from its
# definition: no sorting needed, every risk set is found directly.
efron_loglik <- function(eta, time, status) {
  r <- exp(eta)
  ll <- 0
  for (t in unique(time[status == 1])) {
    d <- status == 1 & time == t
    nd <- sum(d)
    s_risk <- sum(r[time >= t])
    s_dead <- sum(r[d])
    ll <- ll + sum(eta[d]) - sum(log(s_risk - (seq_len(nd) - 1) / nd * s_dead))
  }
  ll
}

# Largest Efron log likelihood over the coefficients of x, by optim.
efron_max <- function(x, time, status) {
  x <- as.matrix(x)
  f <- function(b) -efron_loglik(drop(x %*% b), time, status)
  fit <- optim(rep(0, ncol(x)), f, method = "BFGS",
               control = list(reltol = 1e-14, maxit = 500))
  -fit$value
}

# Runs code while the chunk worker is replaced by 'fake'.
with_chunk_worker <- function(fake, code) {
  ns <- asNamespace("quolvin64")
  orig <- get("screen_chunk", envir = ns)
  utils::assignInNamespace("screen_chunk", fake, ns = "quolvin64")
  on.exit(utils::assignInNamespace("screen_chunk", orig, ns = "quolvin64"))
  force(code)
}

# A small screen with tied times: 60 observations, 25 candidates.
sim_data <- local({
  set.seed(20240611)
  n <- 60
  x <- matrix(rnorm(n * 25), n, dimnames = list(NULL, sprintf("g%02d", 1:25)))
  x[, 3] <- round(x[, 3])  # a discrete candidate
  eta <- 0.8 * x[, 1] - 0.5 * x[, 2]
  time <- ceiling(10 * rexp(n, exp(eta)))  # many ties
  status <- rbinom(n, 1, 0.75)
  base <- cbind(b1 = rnorm(n), b2 = x[, 1] + rnorm(n, sd = 0.5))
  list(x = x, time = time, status = status, base = base)
})

test_that("mode alone gives twice the log-likelihood gain of each plain fit, bit for bit", {
  expect_identical(screen_conv_eps, 9.999999717180685e-10)
  expect_identical(screen_chol_tol, 1.8189889698649875e-12)
  r <- cox_screen(rossi_x, rossi_time, rossi_status, progress = FALSE)
  o <- order(rossi_time, method = "radix")
  expected <- vapply(seq_len(ncol(rossi_x)), function(j) {
    ll <- plain_fit_loglik(rossi_time[o], rossi_status[o], rossi_x[o, j])
    2 * (ll[2] - ll[1])
  }, 0)
  expect_identical(r$statistic, expected)
  expect_identical(r$candidate, colnames(rossi_x))
  expect_true(all(r$statistic > 0))
})

test_that("mode added gives twice the gain over the fitted base model", {
  base_cols <- c("age", "prio")
  cand <- rossi_x[, setdiff(colnames(rossi_x), base_cols)]
  base <- rossi_x[, base_cols]
  r <- cox_screen(cand, rossi_time, rossi_status, base = base,
                  progress = FALSE)
  expect_identical(attr(r, "mode"), "added")
  o <- order(rossi_time, method = "radix")
  base_ll <- plain_fit_loglik(rossi_time[o], rossi_status[o], base[o, ])[2]
  expected <- vapply(seq_len(ncol(cand)), function(j) {
    ll <- plain_fit_loglik(rossi_time[o], rossi_status[o],
                           cbind(base[o, ], cand[o, j]))
    2 * (ll[2] - base_ll)
  }, 0)
  expect_equal(r$statistic, expected, tolerance = 1e-10)
  # Adding a candidate to age and prio must give less than it alone for
  # wexp, which is correlated with both.
  alone <- cox_screen(cand, rossi_time, rossi_status, progress = FALSE)
  expect_lt(r$statistic[r$candidate == "wexpyes"],
            alone$statistic[alone$candidate == "wexpyes"])
})

test_that("the statistics agree with Efron's likelihood maximised by optim", {
  # Independent of the compiled code: the log partial likelihood is
  # evaluated from its definition on the unsorted data.
  cols <- c("finyes", "age", "wexpyes")
  r <- cox_screen(rossi_x[, cols], rossi_time, rossi_status, progress = FALSE)
  ll0 <- efron_loglik(rep(0, nrow(rossi_x)), rossi_time, rossi_status)
  for (j in cols) {
    ll <- optimize(function(b) efron_loglik(b * rossi_x[, j], rossi_time,
                                            rossi_status),
                   c(-3, 3), maximum = TRUE, tol = 1e-10)$objective
    expect_equal(r$statistic[r$candidate == j], 2 * (ll - ll0),
                 tolerance = 1e-6, info = j)
  }
  base <- rossi_x[, c("age", "prio")]
  ra <- cox_screen(rossi_x[, "finyes", drop = FALSE], rossi_time,
                   rossi_status, base = base, progress = FALSE)
  gain <- efron_max(cbind(base, rossi_x[, "finyes"]), rossi_time,
                    rossi_status) - efron_max(base, rossi_time, rossi_status)
  expect_equal(ra$statistic, 2 * gain, tolerance = 1e-5)
})

test_that("chunking leaves mode alone bit-identical and mode added within 1e-10", {
  d <- sim_data
  alone <- lapply(list(1L, 7L, NULL), function(k)
    cox_screen(d$x, d$time, d$status, chunk_size = k, progress = FALSE))
  expect_identical(alone[[2]]$statistic, alone[[1]]$statistic)
  expect_identical(alone[[3]]$statistic, alone[[1]]$statistic)
  added <- lapply(list(1L, 7L, NULL), function(k)
    cox_screen(d$x, d$time, d$status, base = d$base, chunk_size = k,
               progress = FALSE))
  expect_equal(added[[2]]$statistic, added[[1]]$statistic, tolerance = 1e-10)
  expect_equal(added[[3]]$statistic, added[[1]]$statistic, tolerance = 1e-10)
  # A chunk size beyond the number of candidates is one chunk.
  expect_identical(cox_screen(d$x, d$time, d$status, chunk_size = 1000L,
                              progress = FALSE)$statistic,
                   alone[[1]]$statistic)
})

test_that("unsorted input gives the statistics of the sorted input", {
  d <- sim_data
  r <- cox_screen(d$x, d$time, d$status, progress = FALSE)
  o <- order(d$time, method = "radix")
  sorted <- cox_screen(d$x[o, ], d$time[o], d$status[o], progress = FALSE)
  expect_identical(sorted$statistic, r$statistic)
  # Another order within the ties changes only the order of the sums.
  set.seed(7)
  perm <- sample(length(d$time))
  shuffled <- cox_screen(d$x[perm, ], d$time[perm], d$status[perm],
                         base = NULL, progress = FALSE)
  expect_equal(shuffled$statistic, r$statistic, tolerance = 1e-10)
  sa <- cox_screen(d$x, d$time, d$status, base = d$base, progress = FALSE)
  sb <- cox_screen(d$x[perm, ], d$time[perm], d$status[perm],
                   base = d$base[perm, ], progress = FALSE)
  expect_equal(sb$statistic, sa$statistic, tolerance = 1e-10)
})

test_that("candidates with missing or infinite values get NA and one warning", {
  d <- sim_data
  clean <- cox_screen(d$x, d$time, d$status, progress = FALSE)
  x <- d$x
  x[5, 2] <- NA
  x[60, 9] <- NaN
  x[1, 10] <- Inf
  x[33, 20] <- -Inf
  for (added in c(FALSE, TRUE)) {
    base <- if (added) d$base
    res <- warnings_of(cox_screen(x, d$time, d$status, base = base,
                                  missing = "na", progress = FALSE))
    expect_length(res$warnings, 1L)
    expect_match(res$warnings, "^4 candidate\\(s\\) with missing or infinite")
    bad <- c(2, 9, 10, 20)
    expect_true(all(is.na(res$value$statistic[bad])))
    expect_false(any(is.nan(res$value$statistic)))
    expect_true(all(is.na(res$value$p_value[bad])))
    expect_false(anyNA(res$value$statistic[-bad]))
    if (!added)
      expect_identical(res$value$statistic[-bad], clean$statistic[-bad])
  }
  # With no candidate left to fit, no chunk runs and no bar is drawn.
  stderr_of(all_na <- suppressWarnings(
    cox_screen(x[, c(2, 9)], d$time, d$status, missing = "na",
               progress = TRUE)))
  expect_true(all(is.na(all_na$statistic)))
})

test_that("a fit that fails numerically is reported as NA with a warning", {
  x <- cbind(ok = rossi_x[, "age"],
             huge = c(1e200, -1e200, rep(0, nrow(rossi_x) - 2)))
  res <- warnings_of(cox_screen(x, rossi_time, rossi_status,
                                progress = FALSE))
  expect_length(res$warnings, 1L)
  expect_match(res$warnings, "^1 candidate\\(s\\) whose fit could not run")
  expect_true(is.na(res$value$statistic[2]))
  expect_false(is.nan(res$value$statistic[2]))
  expect_false(is.na(res$value$statistic[1]))
})

test_that("constant, collinear and denormal candidates get NA with their reason", {
  # None of them carries information on its own coefficient: the fit of a
  # constant cannot move from 0, a copy of a base column is aliased, and a
  # candidate scaled by 1e-310 has an information that underflows to 0, so
  # its statistic would come out 0 without a word.
  age <- rossi_x[, "age"]
  x <- cbind(zero = 0, three = 3, tenth = 0.1, tiny = age * 1e-310, age = age)
  base <- rossi_x[, c("prio", "educ")]
  constant <- "fewer than 2 distinct values"
  singular <- "singular information matrix: no effect estimable"
  cases <- list(
    list(x = x, base = NULL, reasons = c(rep(constant, 3), singular)),
    list(x = cbind(x[, 1:3], copy = base[, 1], age = age), base = base,
         reasons = c(rep(constant, 3), singular)))
  for (case in cases) for (est in c(TRUE, FALSE)) {
    info <- paste(if (is.null(case$base)) "alone" else "added", est)
    res <- warnings_of(cox_screen(case$x, rossi_time, rossi_status,
                                  base = case$base, estimates = est,
                                  progress = FALSE))
    r <- res$value
    expect_identical(r$reason[1:4], case$reasons, info = info)
    expect_identical(r$statistic[1:4], rep(NA_real_, 4), info = info)
    expect_true(is.na(r$reason[5]) && r$statistic[5] > 10, info = info)
    expect_length(res$warnings, 1L)
    expect_match(res$warnings, paste0("^4 candidate\\(s\\) whose ",
                                      "information matrix was singular"),
                 info = info)
    expect_match(res$warnings, paste0("'", colnames(case$x)[4], "'"),
                 info = info)
  }
  # Unscaled, the same candidate is informative.
  expect_gt(cox_screen(age, rossi_time, rossi_status,
                       progress = FALSE)$statistic, 10)
})

test_that("a base with no columns gives the statistics of mode alone", {
  d <- sim_data
  alone <- cox_screen(d$x, d$time, d$status, progress = FALSE)
  empty <- cox_screen(d$x, d$time, d$status, base = d$base[, 0],
                      progress = FALSE)
  expect_identical(attr(empty, "mode"), "added")
  expect_identical(attr(empty, "base"), character(0))
  expect_equal(empty$statistic, alone$statistic, tolerance = 1e-12)
})

test_that("a base in mode alone is ignored with a warning", {
  d <- sim_data
  ref <- cox_screen(d$x, d$time, d$status, progress = FALSE)
  expect_warning(r <- cox_screen(d$x, d$time, d$status, base = d$base,
                                 mode = "alone", progress = FALSE),
                 "'base' is ignored")
  expect_identical(r$statistic, ref$statistic)
  expect_null(attr(r, "base"))
})

test_that("forked workers agree with the serial screen", {
  skip_on_os("windows")
  d <- sim_data
  pid_log <- tempfile()
  on.exit(unlink(pid_log))
  orig <- get("screen_chunk", envir = asNamespace("quolvin64"))
  logging <- function(...) {
    cat(Sys.getpid(), "\n", file = pid_log, append = TRUE)
    orig(...)
  }
  serial <- cox_screen(d$x, d$time, d$status, progress = FALSE)
  forked <- with_chunk_worker(logging,
    cox_screen(d$x, d$time, d$status, cores = 2, chunk_size = 5,
               estimates = FALSE, progress = FALSE))
  pids <- unique(scan(pid_log, quiet = TRUE))
  expect_gte(length(pids), 2L)
  expect_false(Sys.getpid() %in% pids)
  expect_identical(forked$statistic, serial$statistic)
  serial_a <- cox_screen(d$x, d$time, d$status, base = d$base,
                         progress = FALSE)
  forked_a <- cox_screen(d$x, d$time, d$status, base = d$base, cores = 2,
                         chunk_size = 4, progress = FALSE)
  expect_equal(forked_a$statistic, serial_a$statistic, tolerance = 1e-10)
  expect_match(stderr_of(bar <- cox_screen(d$x, d$time, d$status, cores = 2,
                                           chunk_size = 5, progress = TRUE)),
               "100%")
  expect_identical(bar$statistic, serial$statistic)
})

test_that("a PSOCK cluster agrees with the serial screen", {
  d <- sim_data
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  # The workers look for the package where this session found it. The
  # function is sent without this file's environment, which would load the
  # package on the workers when it arrives.
  set_paths <- function(p) invisible(.libPaths(p))
  environment(set_paths) <- baseenv()
  parallel::clusterCall(cl, set_paths, .libPaths())
  loaded_on_workers <- function()
    unlist(parallel::clusterEvalQ(cl, "quolvin64" %in% loadedNamespaces()))
  expect_identical(loaded_on_workers(), c(FALSE, FALSE))
  serial <- cox_screen(d$x, d$time, d$status, progress = FALSE)
  on_cl <- cox_screen(d$x, d$time, d$status, cl = cl, cores = 4,
                      chunk_size = 5, progress = FALSE)
  expect_identical(on_cl$statistic, serial$statistic)
  # The workers loaded the package themselves to run their chunks.
  expect_identical(loaded_on_workers(), c(TRUE, TRUE))
  serial_a <- cox_screen(d$x, d$time, d$status, base = d$base,
                         progress = FALSE)
  expect_match(stderr_of(on_cl_a <- cox_screen(d$x, d$time, d$status,
                                               base = d$base, cl = cl,
                                               chunk_size = 3,
                                               progress = TRUE)), "100%")
  expect_equal(on_cl_a$statistic, serial_a$statistic, tolerance = 1e-10)
})

test_that("progress = TRUE shows a bar and changes no statistic", {
  d <- sim_data
  quiet <- cox_screen(d$x, d$time, d$status, progress = FALSE)
  expect_silent(cox_screen(d$x, d$time, d$status, progress = FALSE))
  expect_match(stderr_of(shown <- cox_screen(d$x, d$time, d$status,
                                             progress = TRUE)), "=+\\| 100%")
  expect_identical(shown$statistic, quiet$statistic)
})

test_that("p-values and adjusted p-values follow pchisq and p.adjust", {
  x <- sim_data$x
  x[1, 4] <- NA
  for (method in c("BH", "holm", "none")) {
    r <- suppressWarnings(cox_screen(x, sim_data$time, sim_data$status,
                                     p_adjust = method, progress = FALSE))
    expect_identical(attr(r, "p_adjust"), method)
    expect_identical(r$p_value, pchisq(r$statistic, 1, lower.tail = FALSE))
    expect_identical(r$p_adjusted, p.adjust(r$p_value, method = method))
  }
  # Adjustment counts only the candidates with a statistic.
  expect_identical(r$p_adjusted, r$p_value)
  bh <- suppressWarnings(cox_screen(x, sim_data$time, sim_data$status,
                                    progress = FALSE))
  expect_identical(bh$p_adjusted,
                   p.adjust(bh$p_value, "BH", n = sum(!is.na(bh$p_value))))
})

test_that("the result is a data frame with the screen's attributes", {
  base <- rossi_x[, c("age", "prio")]
  # age is a base covariate too: its copy among the candidates is aliased.
  expect_warning(r <- cox_screen(rossi_x[, 1:2], rossi_time,
                                 as.logical(rossi_status), base = base,
                                 progress = FALSE), "singular.*'age'")
  expect_s3_class(r, c("cox_screen", "data.frame"), exact = TRUE)
  expect_named(r, c("candidate", "statistic", "p_value", "p_adjusted",
                    "log10_p", "coef", "se", "hr", "hr_lower", "hr_upper", "wald_p",
                    "n", "events", "iterations", "converged", "reason"))
  expect_named(cox_screen(rossi_x[, 1:2], rossi_time, rossi_status,
                          estimates = FALSE, progress = FALSE),
               c("candidate", "statistic", "p_value", "p_adjusted",
                 "log10_p", "n", "events", "reason"))
  expect_type(r$candidate, "character")
  expect_identical(attr(r, "mode"), "added")
  expect_identical(attr(r, "n_obs"), 432L)
  expect_identical(attr(r, "n_events"), 114L)
  expect_identical(attr(r, "base"), c("age", "prio"))
  expect_identical(attr(r, "p_adjust"), "BH")
  # Names: column names, data frame names, or V1, V2, ... when absent.
  expect_identical(cox_screen(unname(rossi_x[, 1:3]), rossi_time,
                              rossi_status, progress = FALSE)$candidate,
                   c("V1", "V2", "V3"))
  expect_identical(cox_screen(rossi_x[, "age"], rossi_time, rossi_status,
                              progress = FALSE)$candidate, "V1")
  df <- cox_screen(quolvin64::rossi[, c("age", "prio")], rossi_time,
                   rossi_status, progress = FALSE)
  expect_identical(df$candidate, c("age", "prio"))
  expect_identical(df$statistic,
                   cox_screen(rossi_x[, c("age", "prio")], rossi_time,
                              rossi_status, progress = FALSE)$statistic)
})

test_that("no candidates give an empty screen", {
  r <- cox_screen(rossi_x[, 0], rossi_time, rossi_status, progress = FALSE)
  expect_s3_class(r, "cox_screen")
  expect_identical(nrow(r), 0L)
  expect_identical(names(r)[1:4],
                   c("candidate", "statistic", "p_value", "p_adjusted"))
  expect_identical(attr(r, "n_events"), 114L)
  expect_output(print(r), "0 candidates")
  expect_output(print(summary(r)), "Candidates: 0")
  pdf(NULL)
  on.exit(dev.off())
  expect_no_error(plot(r))
})

test_that("print shows the header and the top hits by p-value", {
  r <- cox_screen(rossi_x, rossi_time, rossi_status, progress = FALSE)
  out <- capture.output(print(r))
  expect_match(out[1], "each candidate alone: 432 observations, 114 events, 8 candidates",
               fixed = TRUE)
  top <- r$candidate[order(r$p_value)]
  expect_match(out[2], "Genomic inflation lambda: ", fixed = TRUE)
  rows <- trimws(out[-(1:4)])
  expect_identical(vapply(strsplit(rows, " +"), `[`, "", 1L),
                   c("age", "prio", "wexpyes", "educ", "marnot", "finyes",
                     "raceother", "paroyes"))
  expect_identical(top[1:2], c("age", "prio"))
  short <- capture.output(print(r, n = 2))
  expect_length(short, 4 + 2 + 1)
  expect_match(short[7], "... 6 more candidates", fixed = TRUE)
  expect_output(expect_identical(print(r), r))
  base <- rossi_x[, c("age", "prio")]
  ra <- cox_screen(rossi_x[, 1], rossi_time, rossi_status, base = base,
                   progress = FALSE)
  expect_output(print(ra), "added to the base \\(age, prio\\)")
})

test_that("summary counts candidates, NAs and hits", {
  x <- rossi_x
  x[3, "finyes"] <- NA
  r <- suppressWarnings(cox_screen(x, rossi_time, rossi_status,
                                   missing = "na", progress = FALSE))
  s <- summary(r)
  expect_s3_class(s, "summary.cox_screen")
  expect_identical(s$n_candidates, 8L)
  expect_identical(s$n_na, 1L)
  hits <- r$candidate[which(r$p_adjusted <= 0.05)]
  expect_identical(s$n_hits, length(hits))
  expect_setequal(s$hits, hits)
  expect_identical(s$hits[1], "age")
  expect_equal(unname(s$statistic), unname(quantile(r$statistic, na.rm = TRUE)))
  out <- capture.output(print(s))
  expect_true(any(grepl("with NA statistic: 1", out)))
  expect_true(any(grepl(paste0("\\(BH\\): ", length(hits)), out)))
  expect_true(any(grepl("age, prio", out)))
  strict <- summary(r, alpha = 1e-3)
  expect_identical(strict$hits, "age")
})

test_that("as.data.frame drops the class and the attributes", {
  r <- cox_screen(rossi_x, rossi_time, rossi_status, progress = FALSE)
  d <- as.data.frame(r)
  expect_identical(class(d), "data.frame")
  expect_setequal(names(attributes(d)), c("names", "row.names", "class"))
  expect_identical(d$statistic, r$statistic)
  expect_identical(d$candidate, r$candidate)
})

test_that("plot draws the Manhattan-style and QQ plots", {
  x <- cbind(sim_data$x, na = c(NA, sim_data$x[-1, 1]))
  r <- suppressWarnings(cox_screen(x, sim_data$time, sim_data$status,
                                   progress = FALSE))
  pdf(NULL)
  on.exit(dev.off())
  expect_no_error(plot(r))
  expect_no_error(plot(r, type = "qq"))
  expect_no_error(plot(r, main = "my title", alpha = 0.5))
  expect_error(plot(r, type = "bars"))
})

test_that("the user's objects are not modified", {
  d <- sim_data
  x <- d$x
  x_df <- as.data.frame(d$x)
  base <- d$base
  base_df <- as.data.frame(d$base)
  time <- d$time
  status <- d$status
  copies <- list(serialize(x, NULL), serialize(x_df, NULL),
                 serialize(base, NULL), serialize(base_df, NULL),
                 serialize(time, NULL), serialize(status, NULL))
  cox_screen(x, time, status, base = base, progress = FALSE)
  cox_screen(x_df, time, status, base = base_df, chunk_size = 3,
             progress = FALSE)
  cox_screen(x, time, status, progress = FALSE)
  after <- list(serialize(x, NULL), serialize(x_df, NULL),
                serialize(base, NULL), serialize(base_df, NULL),
                serialize(time, NULL), serialize(status, NULL))
  expect_identical(after, copies)
})

test_that("a chunk whose statistics all stay NA stops with an out-of-memory error", {
  # The compiled screen leaves every statistic untouched when it cannot get
  # its scratch storage; a worker that returns them so must not pass as a
  # screen of missing values.
  untouched <- function(x, ...) rep(NA_real_, ncol(x))
  d <- sim_data
  expect_error(with_chunk_worker(untouched,
                 cox_screen(d$x, d$time, d$status, estimates = FALSE,
                            progress = FALSE)),
               "ran out of memory for its work storage")
  expect_error(capture.output(with_chunk_worker(untouched,
                 cox_screen(d$x, d$time, d$status, chunk_size = 5,
                            estimates = FALSE, progress = TRUE)),
                 type = "message"),
               "ran out of memory")
  # Restored: the real worker runs again.
  expect_false(anyNA(cox_screen(d$x, d$time, d$status,
                                progress = FALSE)$statistic))
})
