# Reading the package's shared objects (the module and the host-side
# library) with the platform's own tools, for test-module.R and
# test-host-library.R.

library_routines <- c("dmatrix", "cholesky2", "chsolve2", "chinv2",
                      "coxfit2_", "coxfitx_", "coxfitc_")

module_path <- function() {
  dll <- getLoadedDLLs()[["quolvin64"]]
  expect_false(is.null(dll))
  dll[["path"]]
}

module_format <- function() {
  if (.Platform$OS.type == "windows") "pe"
  else if (Sys.info()[["sysname"]] == "Darwin") "macho"
  else "elf"
}

# Runs a tool on the module (or on the shared object at 'object'),
# skipping the test when the tool is missing.
tool_output <- function(tool, args, object = module_path()) {
  path <- Sys.which(tool)
  skip_if(!nzchar(path), paste(tool, "is not available"))
  suppressWarnings(system2(path, c(args, shQuote(object)),
                           stdout = TRUE, stderr = FALSE))
}

# The defined global symbols in a tool's listing, as names and nm type
# letters (NA where the listing has no types: a DLL's export table).
#   elf:   nm -D --defined-only   "0000000000001a30 T chinv2"
#   macho: nm -gU                 "0000000000001a30 T _chinv2"
#   pe:    objdump -p             "\t[   0] chinv2" under the export
#                                 table's "[Ordinal/Name Pointer] Table"
parse_exports <- function(lines, format) {
  if (format == "pe") {
    start <- grep("Ordinal/Name Pointer\\] Table", lines)
    if (!length(start)) return(data.frame(name = character(), type = character()))
    rest <- lines[-seq_len(start[1])]
    end <- which(!nzchar(trimws(rest)))
    if (length(end)) rest <- rest[seq_len(end[1] - 1L)]
    rest <- grep("^[[:space:]]*\\[[[:space:]]*[0-9]+\\][[:space:]]+[^[:space:]]+$",
                 rest, value = TRUE)
    return(data.frame(name = sub("^.*\\][[:space:]]+", "", rest),
                      type = NA_character_))
  }
  fields <- strsplit(trimws(lines[nzchar(trimws(lines))]), "[[:space:]]+")
  fields <- Filter(function(f) length(f) >= 2L, fields)
  name <- vapply(fields, function(f) f[length(f)], "")
  type <- vapply(fields, function(f) f[length(f) - 1L], "")
  if (format == "macho") name <- sub("^_", "", name)
  data.frame(name = name, type = type)
}

module_exports <- function() {
  format <- module_format()
  lines <- switch(format,
                  elf = tool_output("nm", c("-D", "--defined-only")),
                  macho = tool_output("nm", "-gU"),
                  pe = tool_output("objdump", "-p"))
  parse_exports(lines, format)
}

# Fused multiply-add mnemonics: x86 FMA3 and FMA4 (vfmadd231sd,
# vfnmsub132pd, vfmaddsub213pd, vfmaddpd) and AArch64 (fmadd, fnmsub, fmla,
# fmls). tests/configure/fma-probe.sh, which shows that the library's flags
# keep them out of code compiled for FMA, uses the same pattern.
fused_pattern <-
  "(^|[^[:alnum:]_])(v?f(n)?m(add|sub)(sub|add)?[0-9]*[a-z]*|fml[as])([^[:alnum:]_]|$)"

