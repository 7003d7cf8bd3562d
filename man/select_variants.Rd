\name{select_variants}
\alias{select_variants}
\alias{dim.variant_selection}
\alias{dimnames.variant_selection}
\alias{[.variant_selection}
\alias{as.matrix.variant_selection}
\alias{format.variant_selection}
\alias{print.variant_selection}
\title{Select Variants of a Genotype Source, Keeping Their Annotation}
\description{
  Selects columns (variants) of a candidate source such as a PLINK file
  opened by \code{\link{plink_bed}}, by position, id, logical vector or
  genomic region. The selection reads nothing until it is indexed, keeps
  each variant's annotation (chromosome, position, alleles and whatever
  else the source gives), and is a source of \code{\link{cox_screen}}
  itself, which screens the selected variants with that annotation.
}
\usage{
select_variants(x, variants = NULL, region = NULL)

\method{dim}{variant_selection}(x)
\method{dimnames}{variant_selection}(x)
\method{[}{variant_selection}(x, i, j, drop = TRUE)
\method{as.matrix}{variant_selection}(x, \dots)
\method{format}{variant_selection}(x, \dots)
\method{print}{variant_selection}(x, \dots)
}
\arguments{
  \item{x}{a source with two dimensions, samples by variants: a
    \code{plink_bed}, another \code{variant_selection}, or any object with
    \code{dim()} and column-block \code{[} (a matrix, a
    \code{big.matrix}, \dots).}
  \item{variants}{\code{NULL} (all), or the variants to keep: positions
    (whole numbers from 1 to the number of variants, in any order),
    variant ids, or a logical vector with one element per variant.}
  \item{region}{\code{NULL}, or a character vector of regions, each a
    chromosome (\code{"X"}) or a range \code{"chr:from-to"}
    (\code{"1:10000-20000"}, positions from and to included; commas in the
    numbers are allowed). Chromosome names match with or without a leading
    \code{"chr"}. A variant is kept when it lies in any of the regions;
    with \code{variants} as well, those of \code{variants} that lie in
    one.}
  \item{i, j}{samples of the source (as its own \code{[} takes them) and
    variants of the selection: positions, names or a logical vector.}
  \item{drop}{drop a dimension of extent 1, as for a matrix.}
  \item{\dots}{ignored.}
}
\details{
  A selection holds its source and the positions of its variants there.
  Every question \code{cox_screen} asks of it (sample ids for
  \code{ids}, variant ids, annotation, whether the values are dosages and
  which allele they count) goes to the source for the selected variants,
  so the result of screening a selection has the rows of screening the
  same columns of the source, with the same chr, pos, a1, a2 and freq.
  A selection of a selection selects from the first source.

  Indexing a \code{plink_bed} itself, \code{x[, j]}, reads the dosages of
  the variants \code{j} as a numeric matrix, as it always has.
}
\value{
  \code{select_variants} returns an object of class
  \code{"variant_selection"} (a list of the source and the positions of
  the selected variants). Indexing it reads the dosages as its source
  does; \code{dim} and \code{dimnames} are those of the selected columns.
}
\seealso{
  \code{\link{plink_bed}}, \code{\link{cox_screen}},
  \code{\link{write_sumstats}}.
}
\examples{
dir <- tempfile()
dir.create(dir)
set.seed(1)
g <- matrix(rbinom(100 * 6, 2, 0.3), 100)
bim <- data.frame(chr = rep(c("1", "2"), each = 3), id = paste0("rs", 1:6),
                  cm = 0, pos = c(100, 200, 300, 100, 200, 300),
                  a1 = "A", a2 = "G")
stem <- file.path(dir, "study")
quolvin64:::write_plink_bed(g, stem, bim = bim)
geno <- plink_bed(stem)
sel <- select_variants(geno, region = c("1:150-300", "2:100-100"))
sel
cox_screen(sel, rexp(100), rbinom(100, 1, 0.7), progress = FALSE)
select_variants(geno, c("rs6", "rs1"))
}
\keyword{survival}
