# The package's two shared objects: the module quolvin64 (the fits) and the
# host-side library quolvin64host (gathers, decoders and loops over
# candidates), loaded in that order by the namespace. The host-side library
# binds the module's fitting entries when it is loaded; a package whose
# host-side library found no module would fail at its first screen, so the
# load stops here instead.
#
# The host-side library's registered .Call routines are bound here once, by
# their registered addresses, in host_routines (host_routines$qvh_gather,
# ...): R CMD check takes the namespace's first shared object (the module)
# as the package's own, and would report symbols of the second made by
# useDynLib() as calls into another package.
host_routines <- new.env(parent = emptyenv())

.onLoad <- function(libname, pkgname) {
  dll <- getLoadedDLLs()[["quolvin64host"]]
  routines <- if (!is.null(dll)) getDLLRegisteredRoutines(dll)$.Call
  for (nm in names(routines))
    assign(nm, routines[[nm]]$address, envir = host_routines)
  if (is.null(host_routines$qvh_module_bound) ||
      !isTRUE(.Call(host_routines$qvh_module_bound)))
    stop("quolvin64: the host-side library could not find the fitting ",
         "entries of the module quolvin64", call. = FALSE)
  invisible()
}

# The rows 'rows' (one-based; NULL for all) of the columns 'cols' of a
# double, integer or logical matrix, as a double matrix, in one compiled
# copy. Integer and logical NA become NA_real_. The indices must be in
# range: the caller has checked them. In a worker that keeps its block
# (R/screen_memory.R), a chunk is gathered into that block.
host_gather <- function(x, rows, cols) {
  n <- if (is.null(rows)) nrow(x) else length(rows)
  into <- screen_block_into(n, length(cols))
  screen_block_kept(.Call(host_routines$qvh_gather, x, rows, cols, into))
}

# The observed values of the columns 'cols' of the double matrix x and
# their sums, as list(obs, sums): n - colSums(is.na(x[, cols])) and
# colSums(x[, cols], na.rm = TRUE), to the bit, without copying the columns.
host_column_counts <- function(x, cols)
  .Call(host_routines$qvh_column_counts, x, cols,
        isTRUE(capabilities("long.double")))

# The columns of the double matrix x that hold a value that is not finite
# (NA, NaN or an infinity), as one-based indices, in one compiled scan.
host_nonfinite_columns <- function(x)
  .Call(host_routines$qvh_nonfinite_columns, x)

# The fits of the candidates (columns of the double matrix x, one row per
# subject) of a screen context fitted through coxfit2_ (screen_chunk.R),
# each added to the base block on the context's rows (or alone when block
# is NULL and base_ll NA), in one compiled loop. Returns list(out, beta):
# the 6 x k matrix of screen_fit_block() and each fit's coefficients.
host_screen_coxfit2 <- function(ctx, x, block, base_ll)
  .Call(host_routines$qvh_screen_coxfit2, ctx$time, ctx$status, ctx$weights,
        ctx$flags, ctx$src, if (length(block)) block, as.double(base_ll), x,
        screen_max_iter, screen_conv_eps, screen_chol_tol)
