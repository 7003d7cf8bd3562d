\name{strata}
\alias{strata}
\title{Stratification Terms in a Cox Formula}
\description{
  Marks variables of a \code{\link{cox_fit}} formula as stratification
  variables: \code{cbind(time, status) ~ x + strata(g)} fits a separate
  baseline hazard for each value of \code{g} instead of a covariate for it.
}
\usage{
strata(..., sep = ", ")
}
\arguments{
  \item{\dots}{one or more variables (vectors or factors of equal length).}
  \item{sep}{separator of the labels when several variables are combined.}
}
\details{
  The result is a factor whose levels name the variable and its value
  (\code{"g=1"}); several variables, or several \code{strata()} terms, are
  combined into their interaction, with only the combinations that occur.
  A row with a missing value in any of them is \code{NA}. A
  \code{strata()} term may not interact with covariates.
}
\value{A factor.}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio + strata(wexp, mar),
               data = rossi)
levels(fit$strata)
head(strata(rossi$wexp))
}
\keyword{survival}
