# The screen's chunk as the package makes it with its R loops instead of
# the host library's: the estimates loop of screen_fit_block() (which the
# score screen's refits use, every column in its place) and the loop of
# screen_fit_observed() over the candidates with missing values. Both fit
# through the same module entries; the host loops must match them bit for
# bit.
r_path_run_chunk <- function(x, setup) {
  ns <- asNamespace("quolvin64")
  block <- get("screen_fit_block", ns)
  fill <- get("host_fill_missing", ns)
  r_block <- function(ctx, x, base, at = NULL) {
    if (is.null(at) && is.null(ctx$flags)) at <- seq_len(ncol(x))
    block(ctx, x, base, at)
  }
  here <- new.env(parent = ns)
  here$block <- block
  environment(r_block) <- here
  r_fill <- function(res, cols, x, setup) {
    for (j in cols)
      res <- screen_fill(res, j, screen_fit_observed(x[, j], setup), x)
    res
  }
  environment(r_fill) <- ns
  utils::assignInNamespace("screen_fit_block", r_block, ns = "quolvin64")
  utils::assignInNamespace("host_fill_missing", r_fill, ns = "quolvin64")
  on.exit({
    utils::assignInNamespace("screen_fit_block", block, ns = "quolvin64")
    utils::assignInNamespace("host_fill_missing", fill, ns = "quolvin64")
  })
  ns$screen_run_chunk(x, setup)
}
