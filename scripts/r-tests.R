# Runs the package's testthat tests against the copy installed in .rlib
# (R_LIBS points there); fails the process on any failure.
library(testthat)
library(quolvin64)
res <- test_dir(".", package = "quolvin64", load_package = "installed",
                reporter = ProgressReporter$new(show_praise = FALSE),
                stop_on_failure = TRUE)
invisible(res)
