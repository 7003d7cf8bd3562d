\name{anova.cox_fit}
\alias{anova.cox_fit}
\title{Likelihood-Ratio Tests of Cox Fits}
\description{
  Likelihood-ratio tests of nested \code{\link{cox_fit}} models of the same
  data, or sequential tests of the terms of one fit.
}
\usage{
\method{anova}{cox_fit}(object, ...)
}
\arguments{
  \item{object}{a \code{"cox_fit"} object.}
  \item{\dots}{further \code{"cox_fit"} objects to compare with
    \code{object}; any other argument is an error.}
}
\details{
  With several fits, they are ordered by their number of estimated
  coefficients and each is tested against the one before: the statistic is
  twice the difference of the log partial likelihoods, chi-squared on the
  difference of the degrees of freedom. The fits must have the same rows,
  times, status, weights, strata and tie method, and each smaller model's
  covariates must be among the larger one's; otherwise \code{anova} stops
  with a message. With one fit the terms are added in the formula's order
  (for a matrix fit, column by column), refitting at each step with the
  same strata, weights and offsets.
}
\value{
  A data frame of class \code{"anova"} with columns \code{loglik},
  \code{Chisq}, \code{Df} and \code{Pr(>|Chi|)}.
}
\examples{
small <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi)
large <- cox_fit(cbind(week, arrest) ~ age + prio + fin + wexp, data = rossi)
anova(small, large)
anova(large)
}
\keyword{survival}
\keyword{htest}
