\name{concordance}
\alias{concordance}
\alias{concordance.cox_fit}
\alias{print.cox_concordance}
\alias{format.cox_concordance}
\title{Harrell's Concordance of a Cox Fit}
\description{
  Harrell's C of the linear predictor of a \code{\link{cox_fit}}, on the
  fit's rows or on new data, with its standard error.
}
\usage{
concordance(object, ...)

\method{concordance}{cox_fit}(object, newdata = NULL, ...)

\method{print}{cox_concordance}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{format}{cox_concordance}(x, digits = getOption("digits"), ...)
}
\arguments{
  \item{object}{a \code{"cox_fit"} object.}
  \item{newdata}{optional new rows with their response, as for
    \code{\link[=predict.cox_fit]{predict}}; rows with a missing value are
    left out.}
  \item{x}{a \code{"cox_concordance"} object.}
  \item{digits}{significant digits to print.}
  \item{\dots}{not used; an argument that the method does not know is an
    error.}
}
\details{
  A pair of rows of the same stratum is usable when the earlier of the two
  times is an event (rows with equal times form no usable pair). It is
  concordant when the earlier row has the higher linear predictor,
  discordant when it has the lower, and counts 1/2 when the predictors are
  equal. A pair weighs the product of the rows' case weights, and C is the
  weighted share of concordant pairs. For a fit of
  \code{cbind(start, stop, status)} rows, a row with an event at \eqn{t}
  forms a usable pair with each row at risk at \eqn{t}
  (\eqn{start < t \le stop}) that has no event at \eqn{t}; a row
  censored at \eqn{t} is at risk then, so rows split at the event times
  (\code{\link{split_followup}}) compare as the subjects they came from.
  The standard error is the
  infinitesimal jackknife \eqn{\sqrt{\sum_i w_i (\partial C / \partial
  w_i)^2}}{sqrt(sum_i w_i (dC/dw_i)^2)}: with whole-number weights it is
  the standard error of the data with each row repeated as often as its
  weight says, with unit weights. The pair
  sums are computed in \eqn{O(n \log^2 n)}{O(n log^2 n)} vectorised steps
  through a binary indexed tree over the ranks of the predictor, without
  enumerating the pairs: \eqn{10^5} rows take about a second.
}
\value{
  An object of class \code{"cox_concordance"}: a list of
  \code{concordance}, \code{std.err}, \code{counts} (weighted concordant,
  discordant and tied pairs, and usable pairs) and \code{n}.
}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
concordance(fit)
concordance(fit, newdata = rossi[rossi$wexp == "yes", ])
}
\keyword{survival}
