# The shared module: what it exports, and that R's loader wires it up.

module_path <- function() {
  dll <- getLoadedDLLs()[["quolvin64"]]
  expect_false(is.null(dll))
  dll[["path"]]
}

test_that("the module loads into this R process from the installed package", {
  path <- module_path()
  expect_true(file.exists(path))
  expect_identical(normalizePath(dirname(dirname(path))),
                   normalizePath(find.package("quolvin64")))
})

test_that("the module exports exactly the seven library routines and no data", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not available")
  out <- system2(nm, c("-D", "--defined-only", shQuote(module_path())),
                 stdout = TRUE)
  fields <- strsplit(trimws(out), "[[:space:]]+")
  types <- vapply(fields, function(f) f[length(f) - 1L], "")
  names <- vapply(fields, function(f) f[length(f)], "")
  expect_setequal(names, c("dmatrix", "cholesky2", "chsolve2", "chinv2",
                           "coxfit2_", "coxfitx_", "coxfitc_"))
  expect_true(all(types == "T"))
})

test_that("S_alloc is left for R's loader to resolve", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not available")
  out <- system2(nm, c("-D", "--undefined-only", shQuote(module_path())),
                 stdout = TRUE)
  expect_true(any(grepl("[[:space:]]S_alloc$", out)))
  for (entry in c("coxfit2_", "coxfitx_", "coxfitc_"))
    expect_true(is.loaded(entry, PACKAGE = "quolvin64"))
})

test_that("the module contains no fused multiply-add instructions", {
  objdump <- Sys.which("objdump")
  skip_if(!nzchar(objdump), "objdump is not available")
  code <- system2(objdump, c("-d", "--no-show-raw-insn", shQuote(module_path())),
                  stdout = TRUE)
  expect_gt(length(code), 100L)
  fused <- grep("\\<v?f(n)?m(add|sub)[0-9]*[a-z]*\\>", code, value = TRUE)
  expect_identical(fused, character())
})
