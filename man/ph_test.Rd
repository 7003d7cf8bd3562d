\name{ph_test}
\alias{ph_test}
\alias{print.ph_test}
\alias{format.ph_test}
\alias{plot.ph_test}
\alias{[.ph_test}
\title{Test of Proportional Hazards}
\description{
  The Grambsch-Therneau test of the proportional-hazards assumption of a
  \code{\link{cox_fit}}, for each covariate and globally, with a plot of
  the scaled Schoenfeld residuals against time.
}
\usage{
ph_test(fit, transform = c("km", "rank", "identity", "log"))

\method{print}{ph_test}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{format}{ph_test}(x, digits = getOption("digits"), ...)
\method{plot}{ph_test}(x, covariate = 1, resid = TRUE, band = TRUE,
     xlab = NULL, ylab = NULL, ...)
}
\arguments{
  \item{fit}{a \code{"cox_fit"} object.}
  \item{transform}{the time scale \eqn{g(t)}: \code{"km"}, one minus the
    Kaplan-Meier estimate over all rows; \code{"rank"}, the rank of the
    time among the event times; \code{"identity"}; or \code{"log"}.}
  \item{x}{a \code{"ph_test"} object.}
  \item{digits}{significant digits to print.}
  \item{covariate}{name or number of the covariate to plot.}
  \item{resid}{draw the residuals.}
  \item{band}{draw the pointwise 95\% band of the smooth.}
  \item{xlab, ylab}{axis labels.}
  \item{\dots}{further graphical parameters for \code{plot}.}
}
\details{
  For each estimated covariate \eqn{x_j} the statistic is the score test,
  at the fitted coefficients, of adding the time-varying term
  \eqn{\gamma_j x_j g(t)} to the model; the global test adds the terms of
  all estimated covariates at once. The score of \eqn{\gamma} is the
  weighted sum of \eqn{g(t)} times the Schoenfeld residuals, and its
  information is built from the information contributions of the tie
  groups weighted by \eqn{g(t)} and \eqn{g(t)^2}, so the test is exact,
  not an approximation through the average information. Each statistic is
  chi-squared on 1 degree of freedom, the global one on the number of
  estimated coefficients. The plot shows the scaled Schoenfeld residuals
  (an estimate of \eqn{\beta(t)}) with a cubic polynomial smooth; a trend
  in time points to a non-proportional effect.
}
\value{
  An object of class \code{"ph_test"}: a list with \code{table}
  (\code{chisq}, \code{df}, \code{p} for each covariate and
  \code{GLOBAL}), \code{x} (the transformed event times), \code{time},
  \code{y} (the scaled Schoenfeld residuals) and \code{transform}.
  Subsetting with \code{[} keeps the chosen covariates.
}
\seealso{\code{\link{residuals.cox_fit}}.}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
test <- ph_test(fit)
test
plot(test, "age")
ph_test(fit, transform = "rank")
}
\keyword{survival}
