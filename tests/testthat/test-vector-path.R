# The one-covariate pass has an AVX2 build of its term computations, chosen
# at run time. On x86-64 the module must contain it (so the scan for fused
# multiply-add instructions covers vector code that could hold them) and it
# must hold no fused multiply-add either.

loaded_module <- function() getLoadedDLLs()[["quolvin64"]][["path"]]

test_that("on x86-64 the module carries AVX2 code, with no fused multiply-add", {
  skip_if(!grepl("x86_64|amd64", R.version$arch), "not an x86-64 build")
  objdump <- Sys.which("objdump")
  skip_if(!nzchar(objdump), "objdump is not available")
  code <- system2(objdump, c("-d", "--no-show-raw-insn", shQuote(loaded_module())),
                  stdout = TRUE)
  wide <- grep("%ymm", code, value = TRUE)
  expect_true(any(grepl("\\<vdivpd\\>", wide)))
  expect_identical(grep("\\<v?f(n)?m(add|sub)[0-9]*[a-z]*\\>", wide,
                        value = TRUE), character())
})
