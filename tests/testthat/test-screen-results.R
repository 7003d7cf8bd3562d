# The results of cox_screen(): out_file, subsetting, the genomic inflation
# factor and the genome-ordered Manhattan plot.

res_data <- local({
  set.seed(8)
  n <- 80
  x <- matrix(rnorm(n * 30), n, dimnames = list(NULL, paste0("v", 1:30)))
  x[2, 7] <- NA
  time <- round(rexp(n, 0.1 * exp(0.8 * x[, 1])), 1)
  list(x = x, time = time, status = rbinom(n, 1, 0.8))
})

test_that("out_file holds the result's rows in candidate order, to the bit", {
  d <- res_data
  for (ext in c(".tsv", ".tsv.gz")) for (cores in c(1, 2)) {
    if (cores > 1 && .Platform$OS.type == "windows") next
    f <- tempfile(fileext = ext)
    r <- cox_screen(d$x, d$time, d$status, chunk_size = 4, cores = cores,
                    out_file = f, progress = FALSE)
    back <- utils::read.delim(f, stringsAsFactors = FALSE,
                              colClasses = c(reason = "character"))
    info <- paste(ext, cores)
    expect_identical(names(back), setdiff(names(r), "p_adjusted"), info = info)
    df <- as.data.frame(r)
    for (nm in names(back))
      expect_identical(back[[nm]], df[[nm]], info = paste(info, nm))
    # gzip when the name says so
    magic <- readBin(f, "raw", 2L)
    expect_identical(identical(magic, as.raw(c(0x1f, 0x8b))),
                     ext == ".tsv.gz", info = info)
    unlink(f)
  }
})

test_that("out_file is written as chunks finish", {
  d <- res_data
  f <- tempfile(fileext = ".tsv")
  on.exit(unlink(f))
  lines_seen <- integer(0)
  # While the screen runs, its rows are in the partial file.
  partial <- paste0(f, ".partial")
  reader <- function(cols) {
    lines_seen <<- c(lines_seen, length(readLines(partial)))
    d$x[, cols, drop = FALSE]
  }
  cox_screen(reader, d$time, d$status, n_candidates = 30, chunk_size = 10,
             out_file = f, progress = FALSE)
  # Before chunk k is read, the rows of chunks 1..k-1 (and the header once
  # the first is written) are on disk.
  expect_identical(lines_seen, c(0L, 11L, 21L))
  expect_length(readLines(f), 31L)
})

test_that("subsets print and plot, or drop to a data frame", {
  d <- res_data
  r <- cox_screen(d$x, d$time, d$status, progress = FALSE)
  top <- r[1:10, ]
  expect_s3_class(top, "cox_screen")
  expect_identical(attr(top, "mode"), "alone")
  expect_output(print(top), "10 candidates")
  two <- r[, c("candidate", "statistic")]
  expect_s3_class(two, "cox_screen")
  expect_output(print(two), "Top 2|Top 10")
  narrow <- r[, c("candidate", "p_value")]
  expect_identical(class(narrow), "data.frame")
  expect_identical(narrow$p_value, r$p_value)
  expect_identical(r[["statistic"]], r$statistic)
  expect_identical(r[3, "statistic"], r$statistic[3])
  pdf(NULL)
  on.exit(dev.off())
  expect_no_error(plot(top))
  expect_no_error(plot(two, type = "qq"))
  expect_output(print(summary(two)), "Candidates: 30")
})

test_that("print and summary report the genomic inflation factor", {
  d <- res_data
  r <- cox_screen(d$x, d$time, d$status, progress = FALSE)
  lambda <- median(r$statistic) / qchisq(0.5, 1)
  expect_identical(summary(r)$lambda, lambda)
  expect_output(print(r), paste0("Genomic inflation lambda: ",
                                 format(lambda, digits = 3)), fixed = TRUE)
  expect_output(print(summary(r)), "Genomic inflation lambda: ")
  # Candidates without a statistic do not count.
  x <- cbind(d$x, zero = 0)
  r0 <- suppressWarnings(cox_screen(x, d$time, d$status, progress = FALSE))
  expect_identical(summary(r0)$lambda, lambda)
})

test_that("subsets report the inflation factor of the whole screen", {
  d <- res_data
  r <- cox_screen(d$x, d$time, d$status, progress = FALSE)
  lambda <- median(r$statistic) / qchisq(0.5, 1)
  line <- paste0("Genomic inflation lambda (all 30 candidates): ",
                 format(lambda, digits = 3))
  top <- r[order(r$p_value)[1:3], ]
  for (sub in list(head(r), top, top[2:3, ], r[r$statistic > 1, ])) {
    expect_identical(summary(sub)$lambda, lambda)
    expect_output(print(sub), line, fixed = TRUE)
    expect_output(print(summary(sub)), line, fixed = TRUE)
  }
  # All the rows in another order are the whole screen.
  again <- r[rev(seq_len(nrow(r))), ]
  expect_output(print(again), paste0("Genomic inflation lambda: ",
                                     format(lambda, digits = 3)),
                fixed = TRUE)
})

test_that("the print of a PLINK screen shows the alleles", {
  set.seed(7)
  n <- 40
  g <- matrix(sample(0:2, n * 3, TRUE), n, 3)
  stem <- tempfile()
  bim <- data.frame(chr = "1", id = c("rs1", "rs2", "rs3"), cm = 0,
                    pos = c(100, 200, 300), a1 = c("A", "C", "G"),
                    a2 = c("G", "T", "A"))
  quolvin64:::write_plink_bed(g, stem, bim = bim)
  on.exit(unlink(paste0(stem, c(".bed", ".bim", ".fam"))))
  r <- cox_screen(plink_bed(stem), rexp(n), rbinom(n, 1, 0.7),
                  progress = FALSE)
  f <- format(r)
  expect_identical(f$a1, r$a1)
  expect_identical(f$a2, r$a2)
  out <- capture.output(print(r))
  head_line <- grep("^ *candidate", out, value = TRUE)
  expect_match(head_line, "chr +pos +a1 +a2 +statistic")
  expect_true(any(grepl("rs2 +1 +200 +C +T ", out)))
})

test_that("the Manhattan plot orders chromosomes and positions", {
  g <- quolvin64:::screen_genome_axis(c("2", "10", "1", "X", "1", "chr3"),
                                      c(5, 1, 7, 2, 3, 4))
  expect_identical(g$labels, c("1", "2", "chr3", "10", "X"))
  # chromosome 1 spans 0..7, 2 spans 7..12, chr3 12..16, 10 16..17, X 17..19
  expect_identical(g$x, c(12, 17, 7, 19, 3, 16))
  expect_identical(g$centre, c(3.5, 9.5, 14, 16.5, 18))
  d <- res_data
  r <- cox_screen(d$x, d$time, d$status, progress = FALSE)
  r$chr <- rep(c("1", "2", "X"), each = 10)
  r$pos <- rep(seq(1e6, by = 1e5, length.out = 10), 3)
  pdf(NULL)
  on.exit(dev.off())
  expect_no_error(plot(r))
})
