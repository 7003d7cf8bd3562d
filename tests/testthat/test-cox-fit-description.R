# What the package's DESCRIPTION promises, against what the package and
# its tests do.

description_checks <- function(desc, test_files) {
  # The title must not name the exact method for tied times, which
  # cox_fit() does not offer.
  ties <- eval(formals(quolvin64:::cox_fit.default)$ties)
  if (!"exact" %in% ties)
    expect_false(grepl("\\bexact\\b", desc[["Title"]], ignore.case = TRUE),
                 label = desc[["Title"]])
  # The least testthat it suggests has every expectation the tests call:
  # expect_no_error() and its kin came with 3.1.5.
  code <- unlist(lapply(test_files, readLines))
  needed <- if (any(grepl("expect_no_(error|warning|message|condition)\\(",
                          code))) "3.1.5" else "3.0.0"
  suggests <- trimws(strsplit(desc[["Suggests"]], ",")[[1]])
  tt <- grep("^testthat\\b", suggests, value = TRUE)
  expect_length(tt, 1L)
  least <- sub("^testthat *\\(>= *([0-9.-]+)\\)$", "\\1", tt)
  expect_true(package_version(least) >= package_version(needed),
              label = tt)
}

test_that("the title and the suggested testthat say what the package does", {
  desc <- utils::packageDescription("quolvin64")
  files <- list.files(".", pattern = "^(test|helper).*\\.R$")
  expect_gt(length(files), 0L)
  description_checks(desc, files)
})
