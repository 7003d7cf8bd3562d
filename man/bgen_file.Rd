\name{bgen_file}
\alias{bgen_file}
\alias{bgen_variants}
\alias{dim.bgen_file}
\alias{dimnames.bgen_file}
\alias{[.bgen_file}
\alias{as.matrix.bgen_file}
\alias{format.bgen_file}
\alias{print.bgen_file}
\title{BGEN Genotype Files}
\description{
  Opens a BGEN file of genotype probabilities as a samples-by-variants
  matrix of dosages of each variant's second allele that stays on disk.
  Indexing it reads and decodes only the variant blocks asked for, so that
  \code{\link{cox_screen}} can screen imputed genotypes chunk by chunk.
}
\usage{
bgen_file(path, sample = NULL)
bgen_variants(x, cols = NULL, stats = FALSE)

\method{dim}{bgen_file}(x)
\method{dimnames}{bgen_file}(x)
\method{[}{bgen_file}(x, i, j, drop = TRUE)
\method{as.matrix}{bgen_file}(x, \dots)
\method{format}{bgen_file}(x, \dots)
\method{print}{bgen_file}(x, \dots)
}
\arguments{
  \item{path}{path of the \file{.bgen} file.}
  \item{sample}{path of an Oxford \file{.sample} file whose sample ids
    (column \code{ID_2}, else \code{ID_1}) replace those of the file's own
    sample block; \code{NULL}, the default, uses the file's block (a file
    without one has no sample ids).}
  \item{x}{a \code{"bgen_file"} object.}
  \item{cols}{variants: indices or variant ids; \code{NULL} for all.}
  \item{stats}{compute \code{freq}, \code{mac} and \code{info} from the
    probabilities (this reads the variants' genotype data).}
  \item{i}{samples: positive or negative indices, a logical vector or
    sample ids; missing for all, in file order.}
  \item{j}{variants: positive or negative indices, a logical vector or
    variant ids; missing for all.}
  \item{drop}{drop a dimension of extent one, as for a matrix.}
  \item{\dots}{not used.}
}
\details{
  BGEN 1.1, 1.2 and 1.3 are read: layouts 1 and 2, genotype blocks
  uncompressed or compressed with zlib (both layouts) or zstd (layout 2),
  with 1 to 32 bits per probability. \code{bgen_file()} scans the file
  once and keeps the file offset, position, chromosome and alleles of
  every variant as numbers and codes; variant ids are read from the file
  when they are asked for.

  Each value is the dosage of the second allele, \eqn{P(het) + 2
  P(hom_2)} for unphased data and \eqn{(1 - p_1) + (1 - p_2)} for phased
  haplotypes, formed from the stored integers with one rounding. Samples
  flagged missing (in layout 1: all three probabilities 0) are \code{NA}.
  A variant that is not biallelic and diploid is a column of \code{NA};
  the screen gives it the reason \code{"not a biallelic diploid variant"}.

  Every malformed file (bad magic bytes or header, a block that runs past
  the end of the file, a decompressed size that disagrees with the stated
  one, 0 or more than 32 bits per probability, probabilities that sum to
  more than 1) is an error of class \code{"quolvin64_bgen_error"} whose
  message names the file and the variant and whose elements \code{file}
  and \code{variant} (one-based, \code{NA} for the header) hold them. A
  file that changed size since it was opened is an error too.

  The information measure is \eqn{1 - \sum_i Var(g_i) / (2 n f (1 -
  f))} over the \eqn{n} observed samples, with \eqn{f} the frequency of
  the second allele; it is 1 for a monomorphic variant. \code{mac} is
  \eqn{\min(S, 2n - S)} for the dosage sum \eqn{S}.
}
\value{
  \code{bgen_file()} returns a list of class \code{"bgen_file"} with
  elements \code{path} and \code{sample_file} (absolute paths),
  \code{n_samples}, \code{n_variants}, \code{layout}, \code{compression},
  \code{sample_ids} and the variant index.

  \code{x[i, j]} and \code{as.matrix(x)} return a double matrix of
  dosages with the sample ids and variant ids (the rsid where the id is
  empty) as dimnames.

  \code{bgen_variants()} returns a data frame with columns \code{chr},
  \code{pos}, \code{rsid}, \code{id}, \code{a1}, \code{a2}, and with
  \code{stats = TRUE} \code{freq} (of \code{a2} among the observed
  samples), \code{mac} and \code{info} (\code{NA} for variants that are
  not biallelic and diploid).
}
\seealso{\code{\link{cox_screen}}, whose \code{candidates} may be a
  \code{"bgen_file"}; \code{\link{plink_bed}}.}
\examples{
\dontrun{
geno <- bgen_file("chr22.bgen", sample = "chr22.sample")
head(bgen_variants(geno, 1:10, stats = TRUE))
}
}
