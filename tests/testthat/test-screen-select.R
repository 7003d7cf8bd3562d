# select_variants(): selections of a source's variants by position, id,
# logical vector or region, which keep the variants' annotation and screen
# as the columns they select.

select_data <- local({
  set.seed(21)
  n <- 60
  g <- matrix(rbinom(n * 10, 2, 0.3), n)
  g[c(3, 8), 4] <- NA
  bim <- data.frame(chr = c(rep("1", 4), rep("2", 3), "X", "X", "MT"),
                    id = paste0("rs", 1:10), cm = 0,
                    pos = c(100, 1500, 2500, 1e6, 10, 20, 30, 5, 50, 1),
                    a1 = "C", a2 = "T")
  bim$a1[7] <- "G"
  stem <- tempfile()
  quolvin64:::write_plink_bed(g, stem, bim = bim)
  list(g = g, bim = bim, geno = plink_bed(stem),
       time = round(rexp(n, 0.1 * exp(0.5 * g[, 1])), 1),
       status = rbinom(n, 1, 0.8))
})

test_that("variants are selected by position, id, logical and region", {
  d <- select_data
  x <- d$geno
  cases <- list(
    list(list(variants = c(7, 2, 9)), c(7, 2, 9)),
    list(list(variants = c("rs10", "rs1")), c(10, 1)),
    list(list(variants = seq_len(10) %% 3 == 0), c(3, 6, 9)),
    list(list(region = "1:1000-2500"), 2:3),
    list(list(region = "chr1:1,000-1,000,000"), 2:4),
    list(list(region = c("X", "2:15-20")), c(6, 8, 9)),
    list(list(region = "1:3000-3000"), integer(0)),
    list(list(variants = 4:9, region = c("chrX", "chr1")), c(4, 8, 9)))
  for (k in cases) {
    sel <- do.call(select_variants, c(list(x), k[[1]]))
    info <- deparse(k[[1]])
    expect_identical(dim(sel), c(60L, length(k[[2]])), label = info)
    expect_identical(colnames(sel), d$bim$id[k[[2]]], label = info)
    expect_identical(sel[, , drop = FALSE], x[, k[[2]], drop = FALSE],
                     label = info)
  }
  # A selection of a selection selects from the first source.
  s1 <- select_variants(x, region = c("1", "2"))
  s2 <- select_variants(s1, c(TRUE, FALSE, FALSE, TRUE, FALSE, FALSE, TRUE))
  expect_identical(s2$cols, c(1L, 4L, 7L))
  expect_identical(s2$source, x)
  expect_identical(unname(s2[5:6, 2]), as.numeric(d$g[5:6, 4]))
  expect_identical(s2[, "rs7"], x[, "rs7"])
  expect_output(print(s2), "Selection of 3 of the 10 variants")
  expect_output(print(select_variants(d$g, 2:3)), "matrix of 60 rows x 10")
})

test_that("a selection screens as its columns, with their annotation", {
  d <- select_data
  sel <- select_variants(d$geno, region = c("2", "1:1-2000", "X"))
  cols <- c(1, 2, 5, 6, 7, 8, 9)
  perm <- sample(60)
  for (cores in c(1, 2)) {
    if (cores > 1 && .Platform$OS.type == "windows") next
    r <- cox_screen(sel, d$time[perm], d$status[perm],
                    ids = d$geno$fam$iid[perm], chunk_size = 3,
                    cores = cores, progress = FALSE)
    ref <- cox_screen(d$g[perm, cols], d$time[perm], d$status[perm],
                      progress = FALSE)
    expect_identical(r$statistic, ref$statistic)
    expect_identical(r$coef, ref$coef)
    expect_identical(r$candidate, d$bim$id[cols])
    expect_identical(r$chr, d$bim$chr[cols])
    expect_identical(r$pos, d$bim$pos[cols])
    expect_identical(r$a1, d$bim$a1[cols])
    expect_identical(r$a2, d$bim$a2[cols])
    expect_equal(r$freq, unname(colMeans(d$g[, cols]) / 2),
                 tolerance = 1e-15)
    expect_identical(attr(r, "counted"), "a1")
    expect_identical(attr(r[2:3, ], "counted"), "a1")
  }
  expect_output(print(r), "hr: per copy of allele a1")
})

test_that("select_variants says what is wrong with its arguments", {
  d <- select_data
  x <- d$geno
  cases <- list(
    list(quote(select_variants(function(cols) 1, 1)), "x", "two dimensions"),
    list(quote(select_variants(x, 0)), "variants",
         "whole numbers from 1 to 10: element 1 is 0"),
    list(quote(select_variants(x, c(2, 11))), "variants", "element 2 is 11"),
    list(quote(select_variants(x, c(1, NA))), "variants", "element 2 is NA"),
    list(quote(select_variants(x, -1)), "variants", "element 1 is -1"),
    list(quote(select_variants(x, c("rs2", "rs99"))), "variants",
         "unknown variant 'rs99' \\(element 2\\)"),
    list(quote(select_variants(x, c(TRUE, FALSE))), "variants",
         "10 elements, not 2"),
    list(quote(select_variants(x, list(1))), "variants", "not list"),
    list(quote(select_variants(x, region = "1:200-100")), "region",
         "element 1 \\(\"1:200-100\"\\) must be a chromosome"),
    list(quote(select_variants(x, region = c("1", "1:a-b"))), "region",
         "element 2"),
    list(quote(select_variants(x, region = "22:1-100")), "region",
         "chromosome '22', which the source does not have"),
    list(quote(select_variants(x, region = 1)), "region", "character vector"),
    list(quote(select_variants(d$g, region = "1")), "region",
         "chromosome and position"),
    list(quote(select_variants(d$g, "rs1")), "variants", "no variant names"),
    list(quote(select_variants(x, 1:3)[1]), "x", "indexed as x\\[i, j\\]"),
    list(quote(select_variants(x, 1:3)[, 4]), "j", "from 1 to 3"))
  for (k in cases) {
    e <- expect_error(eval(k[[1]]), k[[3]], class = "quolvin64_error")
    expect_identical(e$argument, k[[2]], label = deparse(k[[1]]))
  }
})
