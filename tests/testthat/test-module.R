# The shared module: what it exports, and that R's loader wires it up. The
# symbol tables are read with the platform's own tool: nm -D on Linux and
# other ELF systems, nm -gU on macOS, objdump -p on Windows DLLs.

test_that("the module loads into this R process from the installed package", {
  path <- module_path()
  expect_true(file.exists(path))
  expect_identical(normalizePath(dirname(dirname(path))),
                   normalizePath(find.package("quolvin64")))
})

test_that("the module exports exactly the seven library routines and no data", {
  exports <- module_exports()
  expect_setequal(exports$name, library_routines)
  expect_identical(anyDuplicated(exports$name), 0L)
  types <- exports$type[!is.na(exports$type)]
  expect_true(all(types == "T"))
})

test_that("each platform's symbol listing is read as the tool prints it", {
  listings <- list(
    elf = c("0000000000001a30 T chinv2", "0000000000001120 T cholesky2",
            "00000000000012f0 T chsolve2", "0000000000002b40 T coxfit2_",
            "0000000000003d90 T coxfitc_", "0000000000003b60 T coxfitx_",
            "0000000000001100 T dmatrix"),
    macho = c("0000000000001a30 T _chinv2", "0000000000001120 T _cholesky2",
              "00000000000012f0 T _chsolve2", "0000000000002b40 T _coxfit2_",
              "0000000000003d90 T _coxfitc_", "0000000000003b60 T _coxfitx_",
              "0000000000001100 T _dmatrix"),
    pe = c("The Export Tables (interpreted .edata section contents)", "",
           "Export Address Table -- Ordinal Base 1",
           "\t[   0] +base[   1] 1a30 Export RVA",
           "\t[   1] +base[   2] 1120 Export RVA", "",
           "[Ordinal/Name Pointer] Table",
           "\t[   0] chinv2", "\t[   1] cholesky2", "\t[   2] chsolve2",
           "\t[   3] coxfit2_", "\t[   4] coxfitc_", "\t[   5] coxfitx_",
           "\t[   6] dmatrix", "",
           "The Function Table (interpreted .pdata section contents)"))
  for (format in names(listings)) {
    got <- parse_exports(listings[[format]], format)
    expect_setequal(got$name, library_routines)
    expect_identical(nrow(got), 7L)
  }
  # A data export shows with its own type letter.
  got <- parse_exports(c(listings$elf, "0000000000004010 D table"), "elf")
  expect_identical(got$type[got$name == "table"], "D")
})

test_that("S_alloc is left for R's loader to resolve", {
  format <- module_format()
  out <- switch(format,
                elf = tool_output("nm", c("-D", "--undefined-only")),
                macho = tool_output("nm", "-u"),
                pe = tool_output("objdump", "-p"))
  expect_true(any(grepl("(^|[[:space:]_])S_alloc$", out)))
  for (entry in c("coxfit2_", "coxfitx_", "coxfitc_"))
    expect_true(is.loaded(entry, PACKAGE = "quolvin64"))
})

test_that("the fused multiply-add pattern tells fused from plain instructions", {
  fused <- c("  1a4:\tvfmadd231sd %xmm2,%xmm1,%xmm0",
             "  1a4:\tvfnmsub132pd %ymm2,%ymm1,%ymm0",
             "  1a4:\tvfmaddsub213pd %ymm2,%ymm1,%ymm0",
             "  1a4:\tvfmsubadd231ps %ymm2,%ymm1,%ymm0",
             "  1a4:\tvfmaddpd %xmm3,%xmm2,%xmm1,%xmm0",
             "  1a4:\tfmadd\td0, d1, d2, d3",
             "  1a4:\tfnmsub\td0, d1, d2, d3",
             "  1a4:\tfmla\tv0.2d, v1.2d, v2.2d")
  plain <- c("  1a4:\tvmulsd %xmm2,%xmm1,%xmm0", "  1a4:\tvaddpd %ymm2,%ymm1,%ymm0",
             "  1a4:\tmulsd  %xmm1,%xmm0", "  1a4:\tfmul\td0, d1, d2",
             "  1a4:\tfadd\td0, d1, d2", "  1a4:\tcall   1030 <fmaxf@plt>",
             "0000000000001120 <cholesky2>:")
  expect_true(all(grepl(fused_pattern, fused)))
  expect_false(any(grepl(fused_pattern, plain)))
})

test_that("the module contains no fused multiply-add instructions", {
  # objdump -d disassembles every executable section, code compiled for
  # other instruction sets by target attributes included.
  code <- tool_output("objdump", c("-d", "--no-show-raw-insn"))
  expect_gt(length(code), 100L)
  for (routine in library_routines)
    expect_true(any(grepl(paste0("<_?", routine, ">:|^_", routine, ":"), code)),
                info = routine)
  expect_identical(grep(fused_pattern, code, value = TRUE), character())
})
