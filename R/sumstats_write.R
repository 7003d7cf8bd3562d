# Summary statistics of a screen for the tools that read them next:
# write_sumstats() writes a "cox_screen" result in the column names and
# allele conventions of METAL (meta-analysis), of LocusZoom's standard
# format (regional plots) or as the plain table of the result.
#
# The effect allele is the allele that the candidates' dosages count (a1
# for PLINK files): the log hazard ratio, the hazard ratio and freq are per
# copy, and of, that allele. Every number is written with 17 significant
# digits, so that it reads back to the same double.

sumstats_formats <- c("metal", "locuszoom", "tsv")

write_sumstats <- function(scr, file, format = c("metal", "locuszoom", "tsv")) {
  if (!inherits(scr, "cox_screen"))
    qv_stop("'scr' must be a result of cox_screen(), not ",
            class(scr)[1L], argument = "scr")
  if (!is.character(file) || length(file) != 1L || is.na(file) ||
      !nzchar(file))
    qv_stop("'file' must be a single file name", argument = "file")
  if (identical(format, sumstats_formats)) format <- "metal"
  if (!is.character(format) || length(format) != 1L ||
      !format %in% sumstats_formats)
    qv_stop("'format' must be one of ",
            paste0("\"", sumstats_formats, "\"", collapse = ", "),
            argument = "format")
  need <- switch(format,
    metal = c("chr", "pos", "a1", "a2", "coef", "se", "n"),
    locuszoom = c("chr", "pos", "a1", "a2"),
    tsv = character(0))
  absent <- setdiff(need, names(scr))
  if (length(absent))
    qv_stop("format \"", format, "\" needs the columns ",
            paste0("'", absent, "'", collapse = ", "), " of 'scr'",
            sumstats_hint(absent), argument = "scr")
  if (format == "metal") {
    dup <- anyDuplicated(scr$candidate[sumstats_fitted(scr, c("coef", "se"))])
    if (dup)
      qv_stop("METAL matches rows by MARKER, and 'scr' has the candidate '",
              scr$candidate[sumstats_fitted(scr, c("coef", "se"))][dup],
              "' more than once: give the variants unique names first, ",
              "for example scr$candidate <- paste(scr$chr, scr$pos, ",
              "scr$a1, scr$a2, sep = \":\")", argument = "scr")
  }
  counted <- sumstats_counted(scr)
  rows <- switch(format,
    metal = sumstats_metal(scr, counted),
    locuszoom = sumstats_locuszoom(scr, counted),
    tsv = as.data.frame(scr))
  sumstats_write_file(rows, file)
  invisible(nrow(rows))
}

# Writes the rows to "<file>.partial", which takes the name 'file' once
# every row is in it: a write that fails leaves 'file' as it was.
sumstats_write_file <- function(rows, file) {
  partial <- paste0(file, ".partial")
  con <- screen_open_out(partial, grepl("\\.gz$", file, ignore.case = TRUE))
  done <- FALSE
  on.exit(if (!done) {
    close(con)
    unlink(partial)
  })
  screen_write_rows(con, rows, header = TRUE)
  close(con)
  done <- TRUE
  if (!file.rename(partial, file))
    qv_stop("'", file, "' could not be written: the rows are in '", partial,
            "'", argument = "file")
}

# What a screen lacking columns would need to have them.
sumstats_hint <- function(absent) {
  if (any(c("coef", "se") %in% absent))
    return(": screen with estimates = TRUE")
  if (any(c("chr", "pos", "a1", "a2") %in% absent))
    return(": screen a dosage source with variant annotation (a PLINK file)")
  ""
}

# The annotation column of the counted allele, "a1" or "a2", and the other.
sumstats_counted <- function(scr) {
  counted <- screen_attr(scr, "counted")
  if (is.null(counted)) counted <- "a1"
  c(effect = counted, other = setdiff(c("a1", "a2"), counted))
}

# The rows with a statistic: those that a reader of numbers can take.
sumstats_fitted <- function(scr, also = character(0)) {
  ok <- !is.na(scr$statistic)
  for (nm in also) ok <- ok & is.finite(scr[[nm]])
  ok
}

# METAL's columns: MARKER, the effect allele ALLELE1 and the other allele
# ALLELE2, FREQ1 (of ALLELE1), EFFECT (log hazard ratio per copy of
# ALLELE1), STDERR, PVALUE (likelihood ratio) and N, beside CHR and POS for
# TRACKPOSITIONS. Only candidates with an estimate are written.
sumstats_metal <- function(scr, counted) {
  keep <- sumstats_fitted(scr, c("coef", "se"))
  pick <- function(v) v[keep]
  out <- list(MARKER = pick(scr$candidate), CHR = pick(scr$chr),
              POS = pick(scr$pos),
              ALLELE1 = pick(scr[[counted[["effect"]]]]),
              ALLELE2 = pick(scr[[counted[["other"]]]]))
  if (!is.null(scr$freq)) out$FREQ1 <- pick(scr$freq)
  out <- c(out, list(EFFECT = pick(scr$coef), STDERR = pick(scr$se),
                     PVALUE = sumstats_p_text(pick(scr$statistic)),
                     N = pick(scr$n)))
  screen_table(out)
}

# LocusZoom's standard format: #chrom, pos, ref, alt, neg_log_pvalue,
# beta, stderr_beta, alt_allele_freq, sorted by chromosome and position as
# tabix needs. alt is the counted allele (the one beta is per copy of) and
# ref the other one; they are the file's alleles, not checked against a
# reference genome.
sumstats_locuszoom <- function(scr, counted) {
  keep <- sumstats_fitted(scr) & !is.na(scr$chr) & !is.na(scr$pos)
  idx <- which(keep)
  g <- screen_genome_axis(scr$chr[idx], scr$pos[idx])
  idx <- idx[order(g$chr, scr$pos[idx], method = "radix")]
  log10_p <- if (!is.null(scr$log10_p)) scr$log10_p
             else screen_log10_p(scr$statistic)
  out <- list("#chrom" = scr$chr[idx], pos = scr$pos[idx],
              ref = scr[[counted[["other"]]]][idx],
              alt = scr[[counted[["effect"]]]][idx],
              neg_log_pvalue = log10_p[idx])
  if (!is.null(scr$coef))
    out <- c(out, list(beta = scr$coef[idx], stderr_beta = scr$se[idx]))
  if (!is.null(scr$freq)) out$alt_allele_freq <- scr$freq[idx]
  screen_table(out)
}

# p-values as text: with 17 significant digits, and those below the
# smallest double (0 as numbers) as the decimal that log10_p gives, such
# as "3.16228e-401", which readers of high-precision numbers can take.
sumstats_p_text <- function(stat) {
  p <- pchisq(stat, 1, lower.tail = FALSE)
  out <- sprintf("%.17g", p)
  tiny <- which(!is.na(p) & p == 0 & is.finite(stat))
  if (length(tiny)) {
    l <- screen_log10_p(stat[tiny])
    e <- ceiling(l)
    out[tiny] <- sprintf("%.6fe-%.0f", 10^(e - l), e)
  }
  out
}
