# The PLINK 1 reader against genotype matrices that the tests write
# themselves. One fixture is written byte by byte from the format, so that
# the reader and the package's writer cannot share a mistake; the others are
# checked against a plain-R bit-by-bit encoder and decoder.

write_plink <- quolvin64:::write_plink_bed

# Plain-R reference codec: one sample at a time, with explicit bit shifts.
# Code (byte >> 2k) & 3 of sample k in its byte: 0 -> 2, 1 -> NA, 2 -> 1,
# 3 -> 0 copies of allele A1.
ref_decode <- function(bytes, n, m) {
  block <- ceiling(n / 4)
  out <- matrix(NA_real_, n, m)
  for (v in seq_len(m)) for (s in seq_len(n)) {
    byte <- as.integer(bytes[3 + (v - 1) * block + (s - 1) %/% 4 + 1])
    code <- bitwAnd(bitwShiftR(byte, 2L * ((s - 1L) %% 4L)), 3L)
    out[s, v] <- c(2, NA, 1, 0)[code + 1L]
  }
  out
}

ref_encode <- function(g) {
  n <- nrow(g)
  block <- ceiling(n / 4)
  bytes <- integer(block * ncol(g))
  for (v in seq_len(ncol(g))) for (s in seq_len(n)) {
    code <- if (is.na(g[s, v])) 1L else c(3L, 2L, 0L)[g[s, v] + 1]
    at <- (v - 1) * block + (s - 1) %/% 4 + 1
    bytes[at] <- bitwOr(bytes[at], bitwShiftL(code, 2L * ((s - 1L) %% 4L)))
  }
  c(as.raw(c(0x6c, 0x1b, 0x01)), as.raw(bytes))
}

random_genotypes <- function(n, m, seed) {
  set.seed(seed)
  g <- matrix(sample(c(0, 1, 2, NA), n * m, TRUE, prob = c(.4, .3, .2, .1)),
              n, m)
  g
}

read_bytes <- function(path) readBin(path, "raw", file.size(path))

# Writes 'g' with the package's writer and opens it; remove_set() deletes
# the files again.
plink_of <- function(g, ...) {
  stem <- tempfile()
  write_plink(g, stem, ...)
  plink_bed(stem)
}
remove_set <- function(x) unlink(c(x$bed, x$bim_file, x$fam_file))

# A stem in the session's temporary folder; the caller unlinks the files.
plink_files <- function(stem) paste0(stem, c(".bed", ".bim", ".fam"))

# The files of a hand-made set: 5 samples, 3 variants.
#   v1: 2 1 0 NA 2  -> codes 0 2 3 1 | 0     -> bytes 0x78 0x00
#   v2: 0 0 0 0 1   -> codes 3 3 3 3 | 2     -> bytes 0xff 0x02
#   v3: NA 2 1 1 0  -> codes 1 0 2 2 | 3     -> bytes 0xa1 0x03
hand_genotypes <- matrix(c(2, 1, 0, NA, 2,
                           0, 0, 0, 0, 1,
                           NA, 2, 1, 1, 0), 5, 3)
hand_bytes <- as.raw(c(0x6c, 0x1b, 0x01, 0x78, 0x00, 0xff, 0x02, 0xa1, 0x03))
hand_bim <- c("1\trs1\t0\t1000\tA\tG", "1\trs2\t0.5\t2000\tC\tT",
              "22 rs3 1.25 3000000 G A")
hand_fam <- c("f1 a 0 0 1 -9", "f1 b 0 0 2 1", "f2 c a b 0 2",
              "f3 d 0 0 1 1.5", "f4 e 0 0 2 NA")

write_hand <- function(stem = tempfile(), bytes = hand_bytes, bim = hand_bim,
                       fam = hand_fam) {
  f <- stats::setNames(plink_files(stem), c("bed", "bim", "fam"))
  writeBin(bytes, f[1])
  writeLines(bim, f[2])
  writeLines(fam, f[3])
  f
}

test_that("a hand-written file reads as the genotypes it encodes", {
  files <- write_hand()
  on.exit(unlink(files))
  x <- plink_bed(files[["bed"]])
  expect_s3_class(x, "plink_bed")
  expect_identical(dim(x), c(5L, 3L))
  expect_identical(dimnames(x), list(letters[1:5], c("rs1", "rs2", "rs3")))
  want <- hand_genotypes
  dimnames(want) <- dimnames(x)
  expect_identical(as.matrix(x), want)
  expect_identical(x[, , drop = FALSE], want)
  expect_identical(ref_decode(hand_bytes, 5, 3), hand_genotypes)
  expect_identical(x$bim, data.frame(
    chr = c("1", "1", "22"), id = c("rs1", "rs2", "rs3"),
    cm = c(0, 0.5, 1.25), pos = c(1000, 2000, 3e6), a1 = c("A", "C", "G"),
    a2 = c("G", "T", "A")))
  expect_identical(x$fam$fid, c("f1", "f1", "f2", "f3", "f4"))
  expect_identical(x$fam$father, c("0", "0", "a", "0", "0"))
  expect_identical(x$fam$sex, c(1L, 2L, 0L, 1L, 2L))
  expect_identical(x$fam$phenotype, c(-9, 1, 2, 1.5, NA))
  # The writer produces the same bytes from the genotypes.
  stem2 <- tempfile()
  on.exit(unlink(plink_files(stem2)), add = TRUE)
  write_plink(hand_genotypes, stem2)
  expect_identical(read_bytes(paste0(stem2, ".bed")), hand_bytes)
})

test_that("the stem, or explicit .bim and .fam paths, open the same set", {
  stem <- tempfile()
  files <- write_hand(stem)
  other <- tempfile()
  file.copy(files[2], paste0(other, ".variants"))
  file.copy(files[3], paste0(other, ".samples"))
  on.exit(unlink(c(files, paste0(other, c(".variants", ".samples")))))
  by_stem <- plink_bed(stem)
  explicit <- plink_bed(files[1], bim = paste0(other, ".variants"),
                        fam = paste0(other, ".samples"))
  expect_identical(by_stem[, , drop = FALSE], explicit[, , drop = FALSE])
  expect_identical(explicit$bim_file,
                   normalizePath(paste0(other, ".variants")))
  expect_true(all(startsWith(c(by_stem$bed, by_stem$bim_file,
                               by_stem$fam_file), "/")))
})

test_that("files of 1 to 9 samples round-trip with missing calls", {
  for (n in c(1, 3, 4, 5, 7, 8, 9)) {
    g <- random_genotypes(n, 11, seed = n)
    g[1, 2] <- NA
    g[, 3] <- NA
    stem <- tempfile()
    write_plink(g, stem)
    bytes <- read_bytes(paste0(stem, ".bed"))
    x <- plink_bed(paste0(stem, ".bed"))
    full <- x[, , drop = FALSE]
    unlink(plink_files(stem))
    expect_identical(bytes, ref_encode(g), label = paste("bytes, n =", n))
    expect_identical(unname(full), g, label = paste("dosages, n =", n))
    expect_identical(dim(x), c(as.integer(n), 11L))
  }
})

test_that("rows and columns are picked in any order, as for a matrix", {
  g <- random_genotypes(7, 12, seed = 42)
  dimnames(g) <- list(paste0("id", 1:7), paste0("snp", 1:12))
  x <- plink_of(g)
  on.exit(remove_set(x))
  picks <- list(
    list(quote(expr = ), c(12, 1, 5, 5, 2)),
    list(quote(expr = ), 4:9),
    list(quote(expr = ), -c(1, 12)),
    list(quote(expr = ), c(TRUE, FALSE, TRUE)),
    list(quote(expr = ), c("snp9", "snp3")),
    list(c(7, 1, 3), quote(expr = )),
    list(c(2, 2, 6), c(11, 10, 3, 4)),
    list(c(TRUE, FALSE), 2:3),
    list(c("id5", "id2"), "snp12"),
    list(-1, c(1, 3, 5, 7, 9, 11)),
    list(integer(0), 1:2),
    list(quote(expr = ), integer(0))
  )
  for (p in picks) {
    label <- paste(deparse(p), collapse = "")
    got <- do.call(`[`, c(list(x), p, list(drop = FALSE)))
    want <- do.call(`[`, c(list(g), p, list(drop = FALSE)))
    expect_identical(got, want, label = label)
  }
  expect_identical(x[, 4], g[, 4])
  expect_identical(x[3, ], g[3, ])
  expect_identical(x[2, "snp7"], g[2, "snp7"])
  expect_identical(x[, 4, drop = FALSE], g[, 4, drop = FALSE])
})

test_that("a few samples and many samples are picked alike", {
  # A few samples are decoded one by one, many by whole bytes.
  g <- random_genotypes(41, 6, seed = 8)
  x <- plink_of(g)
  on.exit(remove_set(x))
  for (rows in list(c(41, 1, 17, 17), 40, c(4, 8, 12, 16, 20, 24, 28, 32, 36,
                                            40, 2, 3), 41:1))
    expect_identical(unname(x[rows, c(6, 1, 2), drop = FALSE]),
                     g[rows, c(6, 1, 2), drop = FALSE],
                     label = paste(rows, collapse = " "))
})

test_that("a single-variant file and a single-sample file read", {
  for (shape in list(c(6, 1), c(1, 6))) {
    g <- random_genotypes(shape[1], shape[2], seed = 3)
    x <- plink_of(g)
    expect_identical(unname(x[, , drop = FALSE]), g)
    expect_identical(unname(x[, 1]), g[, 1])
    remove_set(x)
  }
})

test_that("long runs of columns are read in pieces that join up", {
  g <- random_genotypes(10, 40, seed = 9)
  x <- plink_of(g)
  on.exit(remove_set(x))
  old <- quolvin64:::plink_read_bytes
  on.exit(assignInNamespace("plink_read_bytes", old, "quolvin64"), add = TRUE)
  assignInNamespace("plink_read_bytes", 7, "quolvin64")  # 2 variants a read
  expect_identical(unname(x[, , drop = FALSE]), g)
  expect_identical(unname(x[c(10, 1), c(40:30, 1:3, 2), drop = FALSE]),
                   g[c(10, 1), c(40:30, 1:3, 2)])
})

test_that("the object serializes and reads the file from another folder", {
  g <- random_genotypes(9, 5, seed = 11)
  dir <- tempfile()
  dir.create(dir)
  old <- setwd(dir)
  on.exit({ setwd(old); unlink(dir, recursive = TRUE) })
  write_plink(g, "study")
  sent <- serialize(plink_bed("study"), NULL)
  setwd(old)
  x <- unserialize(sent)
  expect_identical(unname(x[, 5:2]), g[, 5:2])
  expect_lt(length(sent), 5000)
})

test_that("the screen hooks give the sample ids and the variant annotation", {
  files <- write_hand()
  on.exit(unlink(files))
  x <- plink_bed(files[["bed"]])
  expect_identical(quolvin64:::screen_source_ids(x), letters[1:5])
  expect_identical(quolvin64:::screen_source_info(x, c(3L, 1L)),
                   data.frame(chr = c("22", "1"), pos = c(3e6, 1000),
                              a1 = c("G", "A"), a2 = c("A", "G")))
  expect_true(quolvin64:::screen_source_dosage(x))
  # Sample ids repeated in two families cannot identify subjects.
  files2 <- write_hand(tempfile(), fam = sub("^f3 d", "f3 a", hand_fam))
  on.exit(unlink(files2), add = TRUE)
  err <- tryCatch(quolvin64:::screen_source_ids(plink_bed(files2[1])),
                  error = identity)
  expect_s3_class(err, "quolvin64_plink_error")
  expect_match(conditionMessage(err), "sample id 'a' more than once (line 4)",
               fixed = TRUE)
  expect_identical(err$file, normalizePath(files2[3]))
})

test_that("print and format show the size and the files", {
  files <- write_hand()
  on.exit(unlink(files))
  x <- plink_bed(files[["bed"]])
  out <- capture.output(res <- print(x))
  expect_identical(res, x)
  expect_identical(out, format(x))
  expect_match(out[1], "5 samples x 3 variants", fixed = TRUE)
  expect_true(any(grepl(normalizePath(files[1]), out, fixed = TRUE)))
  expect_match(out[5], "chromosomes: 1, 22", fixed = TRUE)
})

# Each bad set of files: what to change in the hand-made set, which file
# the error must name, and a part of its message.
bad_sets <- list(
  list("truncated .bed", list(bytes = hand_bytes[-9]), "bed",
       "is truncated: 8 bytes where 5 samples"),
  list("one variant short", list(bytes = hand_bytes[1:7]), "bed",
       "need 9; its size fits 2 variants of 5 samples"),
  list("too long .bed", list(bytes = c(hand_bytes, as.raw(0))), "bed",
       "is too long: 10 bytes"),
  list("wrong magic", list(bytes = replace(hand_bytes, 1, as.raw(0x6d))),
       "bed", "is not a PLINK .bed file: it starts with 0x6d 0x1b 0x01"),
  list("sample-major magic", list(bytes = replace(hand_bytes, 3, as.raw(0))),
       "bed", "is in sample-major order"),
  list("empty .bed", list(bytes = raw(0)), "bed", "starts with no bytes"),
  list(".bim with an extra variant",
       list(bim = c(hand_bim, "1 rs4 0 4000 A C")), "bed",
       "fits 3 variants of 5 samples"),
  list(".bim line with 5 columns",
       list(bim = replace(hand_bim, 2, "1 rs2 0 2000 C")), "bim",
       "must have 6 columns: line 2 has 5"),
  list(".bim line with 7 columns after a blank line",
       list(bim = c(hand_bim[1], "", "1 rs2 0 2000 C T x", hand_bim[3])),
       "bim", "line 3 has 7"),
  list(".bim position not a number",
       list(bim = replace(hand_bim, 3, "22 rs3 1.25 3e6x G A")), "bim",
       "numeric position (column 4): line 3 has '3e6x'"),
  list(".bim position NA", list(bim = replace(hand_bim, 1, "1 rs1 0 NA A G")),
       "bim", "line 1 has 'NA'"),
  list(".bim genetic distance not a number",
       list(bim = replace(hand_bim, 2, "1 rs2 cM 2000 C T")), "bim",
       "numeric genetic distance (column 3): line 2"),
  list(".fam line with 7 columns",
       list(fam = replace(hand_fam, 5, "f4 e 0 0 2 NA 7")), "fam",
       "must have 6 columns: line 5 has 7"),
  list(".fam with a sample too few", list(fam = hand_fam[-5]), "bed",
       "fits 6 variants of 4 samples, or 3 variants of 5 to 8 samples"),
  list("empty .fam", list(fam = character(0)), "fam", "lists no samples")
)

test_that("each bad file gets a classed error that names it", {
  for (case in bad_sets) {
    files <- do.call(write_hand, case[[2]])
    err <- tryCatch(plink_bed(files[["bed"]]), error = identity)
    unlink(files)
    bad <- normalizePath(files[[case[[3]]]], mustWork = FALSE)
    expect_s3_class(err, "quolvin64_plink_error")
    expect_identical(err$file, bad, label = case[[1]])
    expect_match(conditionMessage(err), bad, fixed = TRUE, label = case[[1]])
    expect_match(conditionMessage(err), case[[4]], fixed = TRUE,
                 label = case[[1]])
  }
})

test_that("a missing or unreadable file is named", {
  for (which in c("bed", "bim", "fam")) {
    files <- write_hand()
    unlink(files[[which]])
    err <- tryCatch(plink_bed(files[["bed"]]), error = identity)
    unlink(files)
    expect_s3_class(err, "quolvin64_plink_error")
    expect_identical(err$file, files[[which]])
    expect_match(conditionMessage(err),
                 paste0("PLINK .", which, " file '", files[[which]],
                        "' does not exist"), fixed = TRUE)
  }
  expect_error(plink_bed(tempdir()), "is a directory",
               class = "quolvin64_plink_error")
  expect_error(plink_bed(c("a.bed", "b.bed")), "'bed' must be a single",
               class = "quolvin64_plink_error")
  expect_error(plink_bed(NA_character_), "'bed' must be a single",
               class = "quolvin64_plink_error")
  err <- tryCatch(plink_bed(NA_character_), error = identity)
  expect_identical(err[c("argument", "file")],
                   list(argument = "bed", file = NA_character_))
})

test_that("a file that changes after it was opened is not read", {
  files <- write_hand()
  on.exit(unlink(files))
  x <- plink_bed(files[["bed"]])
  writeBin(hand_bytes[1:6], files[1])
  expect_error(x[, 1], "has changed since it was opened",
               class = "quolvin64_plink_error")
})

test_that("bad indices are errors, not NA columns", {
  files <- write_hand()
  on.exit(unlink(files))
  x <- plink_bed(files[["bed"]])
  # the message, and the index at fault in the condition's 'argument'
  bad <- list(
    list(quote(x[, 4]), "variant index out of bounds: 4 > 3", "j"),
    list(quote(x[6, ]), "sample index out of bounds: 6 > 5", "i"),
    list(quote(x[, "rs9"]), "unknown variant 'rs9'", "j"),
    list(quote(x["z", 1]), "unknown sample 'z'", "i"),
    list(quote(x[, NA]), "variant index must not be NA", "j"),
    list(quote(x[, c(TRUE, FALSE, TRUE, TRUE)]),
         "logical variant index has 4 elements but there are 3 variants", "j"),
    list(quote(x[, list(1)]), "must be numeric, logical or character", "j"),
    list(quote(x[2]), "indexed as x[i, j]", "j")
  )
  for (b in bad) {
    label <- deparse(b[[1]])
    expect_error(eval(b[[1]]), b[[2]], fixed = TRUE,
                 class = "quolvin64_plink_error")
    cnd <- tryCatch(eval(b[[1]]), error = identity)
    expect_identical(cnd$argument, b[[3]], info = label)
  }
})

test_that("the writer refuses values that are not dosages", {
  stem <- tempfile()
  on.exit(unlink(plink_files(stem)))
  expect_error(write_plink(matrix(c(0, 1, 2, 3), 2), stem),
               "row 2 of column 2 is 3", class = "quolvin64_plink_error")
  expect_error(write_plink(matrix(c(0, 0.5), 1), stem),
               "row 1 of column 2 is 0.5", class = "quolvin64_plink_error")
  expect_error(write_plink(matrix(0, 2, 2), stem, bim = data.frame(a = 1)),
               "'bim' must be a data frame of 6 columns and 2 rows",
               class = "quolvin64_plink_error")
})

test_that("the benchmark's simulator writes a set that reads back", {
  script <- file.path("..", "..", "bench", "simulate_plink.R")
  skip_if_not(file.exists(script), "bench/ is not beside the tests")
  sim <- new.env()
  sys.source(script, envir = sim)
  stem <- tempfile()
  on.exit(unlink(paste0(stem, c(".bed", ".bim", ".fam", ".pheno", ".causal"))))
  # Blocks of 7 variants, so that the file is written in 5 pieces.
  sim$simulate_plink(n = 301, m = 33, out = stem, seed = 5, chromosomes = 3,
                     maf_min = 0.2, missing = 0.05, causal = 2, block = 7)
  x <- plink_bed(stem)
  expect_identical(dim(x), c(301L, 33L))
  g <- x[, , drop = FALSE]
  expect_true(all(g %in% c(0, 1, 2, NA)))
  expect_equal(mean(is.na(g)), 0.05, tolerance = 0.2)
  freq <- colMeans(g, na.rm = TRUE) / 2
  expect_true(all(freq > 0.1 & freq < 0.6))
  expect_identical(unique(x$bim$chr), c("1", "2", "3"))
  expect_false(is.unsorted(x$bim$pos[x$bim$chr == "2"]))
  pheno <- utils::read.delim(paste0(stem, ".pheno"))
  expect_identical(names(pheno),
                   c("fid", "iid", "time", "status", "age", "sex", "bmi"))
  expect_identical(pheno$iid, dimnames(x)[[1]])
  expect_true(all(pheno$time > 0) && all(pheno$status %in% 0:1))
  causal <- utils::read.delim(paste0(stem, ".causal"))
  expect_identical(causal$id, dimnames(x)[[2]][causal$index])
  # Same seed, same file.
  stem2 <- tempfile()
  on.exit(unlink(paste0(stem2, c(".bed", ".bim", ".fam", ".pheno",
                                 ".causal"))), add = TRUE)
  sim$simulate_plink(n = 301, m = 33, out = stem2, seed = 5, chromosomes = 3,
                     maf_min = 0.2, missing = 0.05, causal = 2, block = 7)
  expect_identical(readBin(paste0(stem2, ".bed"), "raw", 1e5),
                   readBin(paste0(stem, ".bed"), "raw", 1e5))
})
