\name{plink_bed}
\alias{plink_bed}
\alias{dim.plink_bed}
\alias{dimnames.plink_bed}
\alias{[.plink_bed}
\alias{as.matrix.plink_bed}
\alias{format.plink_bed}
\alias{print.plink_bed}
\title{PLINK 1 Binary Genotype Files}
\description{
  Opens a PLINK 1 binary file set (\file{.bed} genotypes, \file{.bim}
  variants, \file{.fam} samples) as a samples-by-variants matrix of A1
  allele dosages that stays on disk. Indexing it reads only the variants
  asked for, so that \code{\link{cox_screen}} can screen files larger than
  memory, chunk by chunk, in serial or on parallel workers.
}
\usage{
plink_bed(bed, bim = NULL, fam = NULL)

\method{dim}{plink_bed}(x)
\method{dimnames}{plink_bed}(x)
\method{[}{plink_bed}(x, i, j, drop = TRUE)
\method{as.matrix}{plink_bed}(x, \dots)
\method{format}{plink_bed}(x, \dots)
\method{print}{plink_bed}(x, \dots)
}
\arguments{
  \item{bed}{path of the \file{.bed} file, or its stem without the
    extension (as PLINK's \code{--bfile} takes it).}
  \item{bim, fam}{paths of the variant and sample files; \code{NULL}, the
    default, takes the \file{.bed} path with the extension \file{.bim} or
    \file{.fam}.}
  \item{x}{a \code{"plink_bed"} object.}
  \item{i}{samples: positive or negative indices, a logical vector or
    sample ids (\file{.fam} column 2); missing for all, in \file{.fam}
    order.}
  \item{j}{variants: positive or negative indices, a logical vector or
    variant ids (\file{.bim} column 2); missing for all.}
  \item{drop}{drop a dimension of extent one, as for a matrix.}
  \item{\dots}{not used.}
}
\details{
  Only variant-major \file{.bed} files are read (magic bytes \code{6c 1b
  01}, written by every PLINK since 1.0); a sample-major file is an error.
  \code{plink_bed()} checks up front that the three files exist and are
  readable, that the \file{.bim} and \file{.fam} have 6
  whitespace-separated columns on every line with numeric genetic
  distances and positions, and that the \file{.bed} has the magic bytes
  and exactly the size that the number of samples and variants require.
  Each problem is an error of class \code{"quolvin64_plink_error"} whose
  message names the file and whose element \code{file} holds its path.
  Reading checks the size again, so a file that was replaced after it was
  opened is an error rather than wrong genotypes.

  Genotypes are counts of allele A1 (\file{.bim} column 5): 2 for
  homozygous A1, 1 for heterozygous, 0 for homozygous A2, and \code{NA} for
  a missing call. A bad index (out of range, an unknown id, \code{NA}) is an
  error, not a column of \code{NA}.

  The object holds the absolute paths and the two tables, never an open
  connection: it can be sent to the workers of a parallel screen, which
  then read their own columns from the file (the path must be valid
  there).
}
\value{
  \code{plink_bed()} returns a list of class \code{"plink_bed"} with
  elements \code{bed}, \code{bim_file}, \code{fam_file} (absolute paths),
  \code{bim} (a data frame with columns \code{chr}, \code{id}, \code{cm},
  \code{pos}, \code{a1}, \code{a2}), \code{fam} (a data frame with
  \code{fid}, \code{iid}, \code{father}, \code{mother}, \code{sex} as 1
  male, 2 female, 0 unknown, and \code{phenotype} as a number, \code{NA}
  where not numeric; codes such as -9 are kept), \code{n_samples},
  \code{n_variants}, \code{block_bytes} and \code{size}.

  \code{x[i, j]} and \code{as.matrix(x)} return a double matrix of dosages
  with the sample ids and variant ids as dimnames (a vector when
  \code{drop} applies). \code{dim()} is samples by variants.
}
\seealso{\code{\link{cox_screen}}, whose \code{candidates} may be a
  \code{"plink_bed"}, with subjects matched by individual id or, with
  \code{ids = data.frame(fid, iid)}, by family and individual id;
  \code{\link{select_variants}} for a selection of the variants that keeps
  their annotation (where \code{x[, j]} reads their dosages).}
\examples{
# Four samples and three variants, written to a temporary file set.
g <- matrix(c(0, 1, 2, NA,
              2, 2, 1, 0,
              1, NA, 0, 0), 4, 3,
            dimnames = list(paste0("id", 1:4), paste0("rs", 1:3)))
stem <- file.path(tempdir(), "plink-example")
quolvin64:::write_plink_bed(g, stem)

x <- plink_bed(paste0(stem, ".bed"))
x
dim(x)
x[, c("rs3", "rs1")]
x[2:3, 2]
identical(as.matrix(x), g)
head(x$bim)
unlink(paste0(stem, c(".bed", ".bim", ".fam")))
}
\keyword{file}
