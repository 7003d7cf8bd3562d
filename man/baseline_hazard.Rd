\name{baseline_hazard}
\alias{baseline_hazard}
\title{Baseline Cumulative Hazard of a Cox Fit}
\description{
  The cumulative baseline hazard of a \code{\link{cox_fit}} at its event
  times, by stratum.
}
\usage{
baseline_hazard(fit, centered = TRUE)
}
\arguments{
  \item{fit}{a \code{"cox_fit"} object.}
  \item{centered}{if \code{TRUE}, the hazard of a subject at the covariate
    means of the fit; if \code{FALSE}, at covariates 0. Both are at
    offset 0.}
}
\details{
  The hazard is right-continuous and jumps at every event time of the
  stratum. With risks \eqn{r = w \exp(\eta)}{r = w exp(eta)}, risk-set sum
  \eqn{S_0}{S0} and, for the \eqn{d} events at a time, their risk sum
  \eqn{E_0}{E0} and mean weight \eqn{\bar w}{w}, the jump is
  \eqn{\sum w \delta / S_0}{sum w delta / S0} under Breslow's method and
  \eqn{\sum_{k=0}^{d-1} \bar w / (S_0 - (k/d) E_0)}{sum_k w / (S0 - (k/d) E0)}
  under Efron's. Each stratum has its own hazard.

  When the offsets of a stratum lie far from 0 (beyond 300 in absolute
  value), the fit computes its risks from the offsets less the largest
  of them, which leaves the model unchanged; the hazard at offset 0 is
  then that hazard scaled back, and can lie beyond the range of doubles
  (0 or \code{Inf}). The residuals, predictions, curves and the robust
  variance use the shifted risks and stay finite.
}
\value{
  A data frame with columns \code{time} and \code{hazard} (the cumulative
  hazard), and \code{strata} for a stratified fit.
}
\seealso{\code{\link{cox_survival}} for survival curves with confidence
  bands.}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
tail(baseline_hazard(fit))
head(baseline_hazard(fit, centered = FALSE))
}
\keyword{survival}
