# Memory of repeated screens in this R process. Every fit of a screen takes
# four row-pointer arrays from R's transient allocator, which R reclaims when
# the .C call returns, and the entries free their heap scratch before they
# return; so thousands of screens leave R's heap and the process's resident
# memory where they were.

m_status_kb <- function(field) {
  path <- "/proc/self/status"
  if (!file.exists(path)) return(NA_real_)
  line <- grep(paste0("^", field, ":"), readLines(path), value = TRUE)
  if (length(line) != 1L) return(NA_real_)
  as.numeric(sub("^[^:]+:[[:space:]]*([0-9]+).*$", "\\1", line))
}

# Cells in use after a full collection: Ncells (nodes, vector headers
# included) and Vcells (vector data).
m_cells_used <- function() {
  g <- gc(full = TRUE)
  g <- gc(full = TRUE)
  c(ncells = g[1L, 1L], vcells = g[2L, 1L])
}

test_that("2000 screens of 50 candidates leave R's heap and the resident size flat", {
  set.seed(7)
  n <- 200L
  n_cand <- 50L
  n_base <- 2L
  time <- sort(round(rexp(n, 0.1), 1))  # rounding makes tied times
  status <- as.integer(runif(n) < 0.7)
  cand <- matrix(round(rnorm(n * n_cand), 2), n, n_cand)
  base <- matrix(rnorm(n * n_base), n, n_base)
  screen <- function(mode)
    quolvin64:::entry_coxfitc(time, status, cand, base, mode)$lr_stats
  # Both procedures: candidates alone, and added to two base covariates.
  ref <- list(screen(1L), screen(0L))
  expect_true(all(is.finite(unlist(ref))))
  # R's own heap grows over the first screens until its collections keep
  # pace with the garbage .C makes (argument copies, row-pointer arrays);
  # then it stays put. The measurement starts after that.
  for (i in seq_len(1000L)) screen(i %% 2L)

  cells_before <- m_cells_used()
  rss_before <- m_status_kb("VmRSS")
  same <- TRUE
  for (i in seq_len(2000L)) {
    mode <- i %% 2L
    same <- same && identical(screen(mode), ref[[2L - mode]])
  }
  cells_after <- m_cells_used()
  rss_after <- m_status_kb("VmRSS")

  # Every call gave the same statistics.
  expect_true(same)
  # 2000 calls made 4 * 2000 * 50.5 = 404,000 row-pointer arrays; had any
  # call's arrays outlived it, each would still hold a node and a cell.
  expect_lt(abs(cells_after[["ncells"]] - cells_before[["ncells"]]), 5000)
  expect_lt(abs(cells_after[["vcells"]] - cells_before[["vcells"]]), 5000)
  # The heap scratch of 2000 screens comes to over 400 MB and their
  # row-pointer arrays to over 20 MB; the process keeps within a few MB of
  # where it started.
  skip_if(is.na(rss_before) || is.na(rss_after), "no /proc/self/status")
  expect_lt(rss_after - rss_before, 8192)
})
