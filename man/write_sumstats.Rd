\name{write_sumstats}
\alias{write_sumstats}
\title{Write a Screen's Summary Statistics for METAL, LocusZoom or as a Table}
\description{
  Writes the rows of a \code{\link{cox_screen}} result as a tab-separated
  file in the column names and allele conventions of the METAL
  meta-analysis tool, of LocusZoom's standard format for regional plots,
  or as the whole table of the result.
}
\usage{
write_sumstats(scr, file, format = c("metal", "locuszoom", "tsv"))
}
\arguments{
  \item{scr}{a result of \code{\link{cox_screen}}, or a subset of one that
    is still a screen result.}
  \item{file}{the file to write; it is gzip-compressed when its name ends
    in \code{.gz}.}
  \item{format}{\code{"metal"}, \code{"locuszoom"} or \code{"tsv"}.}
}
\details{
  \subsection{The effect allele}{
    The effect allele is the allele whose copies the dosages count, named
    by the result's attribute \code{"counted"}: allele \code{a1} of a PLINK
    file (the fifth column of its \code{.bim}). The log hazard ratio
    \code{coef} is per copy of it, and \code{freq} is its frequency among
    the subjects of each candidate's fit. The other allele is the other of
    \code{a1} and \code{a2}.
  }
  \subsection{METAL}{
    Columns \code{MARKER} (the candidate), \code{CHR}, \code{POS},
    \code{ALLELE1} (the effect allele), \code{ALLELE2} (the other allele),
    \code{FREQ1} (frequency of \code{ALLELE1}), \code{EFFECT} (the log
    hazard ratio per copy of \code{ALLELE1}), \code{STDERR}, \code{PVALUE}
    (of the likelihood-ratio test) and \code{N} (subjects of the fit).
    These are METAL's default labels except for \code{FREQ1} and
    \code{N}, so a script reads the file with
    \preformatted{MARKER MARKER
ALLELE ALLELE1 ALLELE2
EFFECT EFFECT
STDERR STDERR
PVALUE PVALUE
FREQLABEL FREQ1
WEIGHTLABEL N
SCHEME STDERR
PROCESS file.tsv}
    (add \code{TRACKPOSITIONS ON}, \code{CHROMOSOMELABEL CHR} and
    \code{POSITIONLABEL POS} to keep the positions). Only candidates with
    an estimate are written, and their names must be unique, since METAL
    matches the rows of its files by \code{MARKER}: a file of variants all
    named \code{"."} is an error (name them first, for example by
    \code{paste(scr$chr, scr$pos, scr$a1, scr$a2, sep = ":")}). A p-value below the smallest double is
    written as the decimal that \code{log10_p} gives, such as
    \code{3.162278e-401}.
  }
  \subsection{LocusZoom}{
    Columns \code{#chrom}, \code{pos}, \code{ref}, \code{alt},
    \code{neg_log_pvalue} (the result's \code{log10_p}), \code{beta},
    \code{stderr_beta} (with estimates) and \code{alt_allele_freq} (for
    dosages), sorted by chromosome (1 to 22, X, Y, MT, then the others)
    and position. \code{alt} is the effect allele, the one \code{beta} is
    per copy of, and \code{ref} the other allele: they are the alleles of
    the source, not checked against a reference genome. Only candidates
    with a statistic and a position are written. For a tabix index,
    compress the file with \code{bgzip} rather than by the \code{.gz}
    name, which writes plain gzip.
  }
  \subsection{tsv}{
    Every column of the result, \code{p_adjusted} included, under the
    result's own names, with \code{NA} for missing values.
  }
  Numbers are written with 17 significant digits, so that they read back
  to the same doubles.
}
\value{
  The number of rows written, invisibly.
}
\seealso{
  \code{\link{cox_screen}}, \code{\link{select_variants}}.
}
\examples{
dir <- tempfile()
dir.create(dir)
set.seed(1)
g <- matrix(rbinom(200 * 5, 2, 0.3), 200)
bim <- data.frame(chr = "1", id = paste0("rs", 1:5), cm = 0,
                  pos = 1:5 * 1000, a1 = "A", a2 = "G")
stem <- file.path(dir, "study")
quolvin64:::write_plink_bed(g, stem, bim = bim)
geno <- plink_bed(stem)
scr <- cox_screen(geno, rexp(200), rbinom(200, 1, 0.7), progress = FALSE)
write_sumstats(scr, file.path(dir, "metal.tsv"), "metal")
read.delim(file.path(dir, "metal.tsv"))
write_sumstats(scr, file.path(dir, "locuszoom.tsv.gz"), "locuszoom")
}
\keyword{survival}
