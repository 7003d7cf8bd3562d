# The score screen with strata and with (entry, time] subjects: its
# statistic against the plain-R loops of helper-score.R, against coxfit2_'s
# score test on the laid-out rows, its saddlepoint terms, and the refits
# against test = "lr".

# Small tables with ties: integer times, entries that often fall on other
# subjects' event times (a subject entering at t is not at risk at t), two
# or three strata, sorted by stratum and time as the screen sorts them.
ss_case <- function(seed, n, p, layout) {
  set.seed(seed)
  time <- sample(2:9, n, TRUE) + 0
  status <- rbinom(n, 1, 0.6)
  entry <- if (layout != "strata") pmax(0, time - sample(1:5, n, TRUE)) + 0
  strata <- if (layout != "entry") sample(1:3, n, TRUE)
  o <- order(if (is.null(strata)) rep(1, n) else strata, time)
  zb <- matrix(rnorm(n * p), n, p)
  if (p) zb[, 1L] <- zb[, 1L] + 0.8 * status
  g <- cbind(dosage = rbinom(n, 2, 0.3),
             rare = c(1, rep(0, n - 1)),
             shifted = 1e4 + rnorm(n),
             linked = if (p) zb[, 1L] + rnorm(n, sd = 0.3) else runif(n))
  list(time = time[o], status = as.integer(status[o]), entry = entry[o],
       strata = strata[o], zb = zb[o, , drop = FALSE],
       g = g[o, , drop = FALSE], p = p)
}

# The package's statistic for the case, on the layout the screen picks or
# on the risk-set strata.
ss_package <- function(cs, layout = NULL) {
  ns <- asNamespace("quolvin64")
  ctx <- ns$screen_fit_context(cs$time, cs$status, cs$entry, cs$strata,
                               layout)
  sc <- ns$screen_score_setup(ctx, if (cs$p) cs$zb, cs$p > 0)
  fit <- if (cs$p) ns$screen_fit(ctx, cs$zb, cs$p)
  list(s = ns$score_chunk(cs$g, sc$terms), ctx = ctx, sc = sc,
       beta = if (cs$p) fit$beta else numeric(0))
}

ss_cases <- expand.grid(seed = 1:2, p = c(0L, 1L, 3L),
                        layout = c("strata", "entry", "both"),
                        stringsAsFactors = FALSE)

test_that("U, I_eff and score_z with strata and entries match the loops", {
  rel <- function(a, b) abs(a / b - 1)
  for (i in seq_len(nrow(ss_cases))) {
    cc <- ss_cases[i, ]
    cs <- ss_case(cc$seed, 40 + 10 * cc$seed, cc$p, cc$layout)
    layouts <- if (cc$layout == "strata") list(NULL)
               else list(NULL, "risk_sets")
    for (lay in layouts) {
      got <- ss_package(cs, lay)
      zb <- if (cs$p) cs$zb
      for (j in seq_len(ncol(cs$g))) {
        ref <- ref_score(cs$time, cs$status, cs$g[, j], zb, got$beta,
                         cs$entry, cs$strata)
        info <- paste("case", i, colnames(cs$g)[j], lay)
        expect_lte(rel(got$s$u[j], ref$u), 1e-10, label = info)
        expect_lte(rel(got$s$info[j], ref$info), 1e-10, label = info)
        expect_lte(rel(got$s$z[j], ref$z), 1e-10, label = info)
      }
      # The residuals the saddlepoint reads are each subject's over its
      # (entry, time], at the base fit, which is the model's maximum.
      expect_equal(got$sc$terms$m_subj,
                   ref_martingale(cs$time, cs$status, zb, got$beta,
                                  cs$entry, cs$strata), tolerance = 1e-12)
      if (cs$p)
        expect_lt(max(abs(got$beta - ref_base_beta(cs$time, cs$status, zb,
                                                   cs$entry, cs$strata))),
                  1e-6)
    }
  }
})

test_that("score_z^2 in mode alone is coxfit2_'s score test on the rows", {
  for (layout in c("strata", "entry", "both")) for (seed in 1:3) {
    cs <- ss_case(seed, 50, 0L, layout)
    for (lay in list(NULL, "risk_sets")) {
      if (layout == "strata" && !is.null(lay)) next
      got <- ss_package(cs, lay)
      ctx <- got$ctx
      rows <- if (is.null(ctx$src)) seq_along(cs$time) else ctx$src
      for (j in seq_len(ncol(cs$g))) {
        fit <- call_coxfit2(ctx$time, ctx$status,
                            cs$g[rows, j, drop = FALSE],
                            weights = ctx$weights, flags = ctx$flags,
                            max_iter = 0L)
        expect_lte(abs(got$s$z[j]^2 / fit$score_test - 1), 1e-12,
                   label = paste(layout, seed, j, lay))
      }
    }
  }
})

test_that("a stratum's risk sets hold its own subjects only", {
  # Two copies of one table as two strata: each stratum's sums are those of
  # its table, so U and I_eff double and z grows by sqrt(2); one stratum
  # would mix the risk sets and give something else.
  cs <- ss_case(4, 40, 1L, "strata")
  two <- cs
  for (nm in c("time", "status")) two[[nm]] <- c(cs[[nm]], cs[[nm]])
  two$strata <- rep(1:2, each = 40)
  one <- cs
  one$strata <- rep(1L, 40)
  two$zb <- rbind(cs$zb, cs$zb)
  two$g <- rbind(cs$g, cs$g)
  a <- ss_package(one)
  b <- ss_package(two)
  expect_equal(b$s$u, 2 * a$s$u, tolerance = 1e-12)
  expect_equal(b$s$info, 2 * a$s$info, tolerance = 1e-12)
  expect_equal(b$s$z, sqrt(2) * a$s$z, tolerance = 1e-12)
})

# Through cox_screen(): unsorted subjects, the refits and the columns.
ss_screen_data <- local({
  set.seed(21)
  n <- 240
  time <- round(rexp(n, 0.2), 1) + 0.5
  status <- rbinom(n, 1, 0.5)
  entry <- pmax(0, time - round(rexp(n, 0.15), 1) - 0.1)
  strata <- sample(c("a", "b", "c"), n, TRUE)
  base <- cbind(age = rnorm(n), sex = rbinom(n, 1, 0.5))
  x <- matrix(rbinom(n * 40, 2, 0.25), n, 40,
              dimnames = list(NULL, paste0("v", 1:40)))
  x[, 3] <- x[, 3] + status
  x[, 20] <- x[, 20] + 2 * status
  x[, 9] <- x[, 9] + rbinom(n, 1, 0.5) * status
  x[c(5, 9), 12] <- NA
  list(x = x, time = time, status = status, entry = entry, strata = strata,
       base = base)
})

ss_screen <- function(mode, layout, ...) {
  d <- ss_screen_data
  suppressWarnings(cox_screen(
    d$x, d$time, d$status, base = if (mode == "added") d$base,
    mode = mode, entry = if (layout != "strata") d$entry,
    strata = if (layout != "entry") d$strata, progress = FALSE, ...))
}

ss_lr_columns <- c("candidate", "statistic", "p_value", "coef", "se", "hr",
                   "hr_lower", "hr_upper", "wald_p", "n", "events",
                   "iterations", "converged", "reason")

test_that("score_z through cox_screen matches the loops with strata and entry", {
  d <- ss_screen_data
  for (mode in c("alone", "added")) for (layout in c("strata", "entry")) {
    sc <- ss_screen(mode, layout, test = "score", refine = 0)
    entry <- if (layout != "strata") d$entry
    strata <- if (layout != "entry") match(d$strata, c("a", "b", "c"))
    for (j in c(1, 3, 12, 20)) {
      keep <- !is.na(d$x[, j])
      zb <- if (mode == "added") d$base[keep, , drop = FALSE]
      beta <- if (mode == "added")
        ref_base_beta(d$time[keep], d$status[keep], zb, entry[keep],
                      strata[keep]) else numeric(0)
      ref <- ref_score(d$time[keep], d$status[keep], d$x[keep, j], zb, beta,
                       entry[keep], strata[keep])
      # The reference's base coefficients come from its own iterations.
      expect_equal(sc$score_z[j], unname(ref$z), tolerance = 1e-7,
                   info = paste(mode, layout, j))
    }
    expect_identical(sc$n[12], 238L)
  }
})

test_that("refined rows with strata and entry carry test = \"lr\"'s bits", {
  for (mode in c("alone", "added")) for (layout in c("strata", "entry",
                                                     "both")) {
    for (est in c(TRUE, FALSE)) {
      info <- paste(mode, layout, est)
      lr <- ss_screen(mode, layout, estimates = est)
      cols <- intersect(c(ss_lr_columns, "p_adjusted"), names(lr))
      one <- ss_screen(mode, layout, estimates = est, test = "score",
                       refine = 1)
      expect_identical(as.data.frame(one)[cols], as.data.frame(lr)[cols],
                       info = info)
      some <- ss_screen(mode, layout, estimates = est, test = "score",
                        refine = 0.3)
      r <- which(some$test == "lr")
      expect_gt(length(r), 8L)
      expect_lt(length(r), 35L)
      same <- intersect(ss_lr_columns, names(lr))
      expect_identical(as.data.frame(some)[r, same],
                       as.data.frame(lr)[r, same], info = info)
      s <- which(some$test == "score" & !is.na(some$score_z))
      expect_identical(some$statistic[s], some$score_z[s]^2)
      expect_identical(some$p_value[s], some$score_p[s])
    }
  }
})

test_that("entries that truncate nothing give the unstratified score screen", {
  d <- ss_screen_data
  for (mode in c("alone", "added")) {
    plain <- suppressWarnings(cox_screen(
      d$x, d$time, d$status, base = if (mode == "added") d$base,
      mode = mode, progress = FALSE, test = "score", refine = 0))
    early <- suppressWarnings(cox_screen(
      d$x, d$time, d$status, base = if (mode == "added") d$base,
      mode = mode, entry = rep(-1, length(d$time)), progress = FALSE,
      test = "score", refine = 0))
    expect_equal(early$score_z, plain$score_z, tolerance = 1e-12)
    expect_equal(early$score_p, plain$score_p, tolerance = 1e-10)
  }
})

test_that("the saddlepoint reads each subject's summed residual", {
  d <- ss_screen_data
  ns <- asNamespace("quolvin64")
  o <- order(match(d$strata, c("a", "b", "c")), d$time)
  st <- match(d$strata, c("a", "b", "c"))[o]
  ctx <- ns$screen_fit_context(d$time[o], as.integer(d$status[o]),
                               d$entry[o], st)
  expect_false(is.null(ctx$src))
  sc <- ns$screen_score_setup(ctx, d$base[o, ], TRUE)
  fit <- ns$screen_fit(ctx, d$base[o, ], 2L)
  m <- ref_martingale(d$time[o], d$status[o], d$base[o, ], fit$beta,
                      d$entry[o], st)
  tm <- sc$spa()
  expect_equal(tm$mc, m - mean(m), tolerance = 1e-10)
  g <- d$x[o, 20]
  s <- ns$score_chunk(matrix(g), sc$terms)
  got <- ns$spa_p_values(s$z, matrix(g), tm)
  expect_true(is.na(got$reason))
  expect_lte(abs(got$p / ref_spa_p(s$z, g, d$base[o, ], m) - 1), 1e-5)
})

test_that("workers and a reader give the serial stratified score screen", {
  d <- ss_screen_data
  run <- function(x = d$x, ...) suppressWarnings(
    cox_screen(x, d$time, d$status, base = d$base, entry = d$entry,
               strata = d$strata, progress = FALSE, test = "score",
               refine = 0.2, chunk_size = 10, ...))
  # A refit's bits depend on its place in its chunk: every run has the
  # same chunks.
  ref <- run()
  expect_gt(sum(ref$test == "lr"), 3L)
  runs <- list(reader = function() run(function(cols) d$x[, cols, drop = FALSE],
                                       n_candidates = ncol(d$x),
                                       names = colnames(d$x)))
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
})

test_that("base risks whose entry copies would cancel take the risk sets", {
  # Late entrants carry a base covariate about 30 above the early subjects:
  # at the base fit (coefficient near 0.7) their risks outweigh the early
  # risk sets by far more than the copies can subtract, though at zero
  # they do not. The score terms are then those of the risk-set strata,
  # whose sums are each a stratum's own, and match the loops to rounding
  # (on the copies, z would be off by some 1e-6).
  set.seed(5)
  n0 <- 12
  n_late <- 150
  start <- c(rep(0, n0), runif(n_late, 3.5, 9))
  xl <- 30 + rnorm(n_late)
  stop <- c(seq(0.3, 3, length.out = n0),
            start[-(1:n0)] + rexp(n_late, exp(0.7 * (xl - 30))))
  status <- c(rep(c(1, 1, 0, 1), 3), rbinom(n_late, 1, 0.8))
  o <- order(stop)
  stop <- stop[o]
  start <- start[o]
  status <- as.integer(status[o])
  base <- matrix(c(rnorm(n0, 0, 0.3), xl)[o])
  g <- cbind(rnorm(n0 + n_late), rbinom(n0 + n_late, 2, 0.3))
  ns <- asNamespace("quolvin64")
  ctx <- ns$screen_fit_context(stop, status, start, NULL)
  expect_lt(ctx$ratio0, 1e3)
  sc <- ns$screen_score_setup(ctx, base, TRUE)
  expect_identical(sc$terms$n, as.integer(ns$risk_set_layout_rows(
    start, stop, status, rep(1L, length(stop)))))
  rs <- ns$screen_fit_context(stop, status, start, NULL, "risk_sets")
  beta <- ns$screen_fit(rs, base, 1L)$beta
  got <- ns$score_chunk(g, sc$terms)
  for (j in 1:2) {
    ref <- ref_score(stop, status, g[, j], base, beta, start)
    expect_lte(abs(got$z[j] / ref$z - 1), 1e-10)
    expect_lte(abs(got$info[j] / ref$info - 1), 1e-10)
  }
  expect_equal(sc$terms$m_subj, ref_martingale(stop, status, base, beta,
                                               start), tolerance = 1e-12)
})
