\name{rossi}
\alias{rossi}
\docType{data}
\title{Recidivism of Released Prisoners}
\description{
  Data from an experimental study of recidivism of 432 male prisoners, who
  were observed for one year after their release from Maryland state
  prisons. Half of them, chosen at random, received financial aid after
  release. The time to first arrest is right-censored at 52 weeks.
}
\usage{rossi}
\format{
  A data frame with 432 rows and 10 columns:
  \describe{
    \item{\code{week}}{week of the first arrest after release, or the week
      of censoring (52) for those not arrested.}
    \item{\code{arrest}}{1 if arrested during the year of follow-up, 0
      otherwise.}
    \item{\code{fin}}{financial aid after release, a factor with levels
      \code{no} and \code{yes}.}
    \item{\code{age}}{age in years at the time of release.}
    \item{\code{race}}{a factor with levels \code{black} and \code{other}.}
    \item{\code{wexp}}{full-time work experience before incarceration, a
      factor with levels \code{no} and \code{yes}.}
    \item{\code{mar}}{marital status at the time of release, a factor with
      levels \code{married} and \code{not married}.}
    \item{\code{paro}}{released on parole, a factor with levels \code{no}
      and \code{yes}.}
    \item{\code{prio}}{number of prior convictions.}
    \item{\code{educ}}{level of education: 2 = grade 6 or less, 3 = grades
      6 to 9, 4 = grades 10 and 11, 5 = grade 12, 6 = some post-secondary.}
  }
}
\details{
  The weekly employment indicators of the original study are not included.
  Many arrests share a week, so the data exercise the handling of tied
  event times.
}
\source{
  Rossi, P. H., Berk, R. A. and Lenihan, K. J. (1980)
  \emph{Money, Work and Crime: Some Experimental Results}.
  New York: Academic Press.

  The package's copy was taken from the data set \code{Rossi} distributed
  with Fox and Weisberg (2019), as packaged for Debian (\code{r-cran-cardata}),
  keeping the ten columns above.
}
\references{
  Fox, J. and Weisberg, S. (2019)
  \emph{An R Companion to Applied Regression}, third edition.
  Thousand Oaks, CA: Sage.
}
\examples{
str(rossi)
table(rossi$arrest, rossi$fin)
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
fit
}
\keyword{datasets}
