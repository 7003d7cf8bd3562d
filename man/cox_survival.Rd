\name{cox_survival}
\alias{cox_survival}
\alias{print.cox_survival}
\alias{format.cox_survival}
\alias{summary.cox_survival}
\alias{print.summary.cox_survival}
\alias{quantile.cox_survival}
\alias{as.data.frame.cox_survival}
\alias{plot.cox_survival}
\alias{[.cox_survival}
\alias{length.cox_survival}
\title{Survival Curves from a Cox Fit}
\description{
  Survival curves with pointwise confidence bands for the mean subject of
  each stratum, or for each row of new data, from a \code{\link{cox_fit}}.
}
\usage{
cox_survival(fit, newdata = NULL, conf_level = 0.95,
             conf_type = c("log", "log-log", "plain"))

\method{print}{cox_survival}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{format}{cox_survival}(x, digits = getOption("digits"), ...)
\method{summary}{cox_survival}(object, times = NULL, ...)
\method{print}{summary.cox_survival}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{quantile}{cox_survival}(x, probs = c(0.25, 0.5, 0.75), ...)
\method{as.data.frame}{cox_survival}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{cox_survival}(x, conf_int = TRUE, col = NULL, lty = 1,
     xlab = "Time", ylab = "Survival", legend_pos = "bottomleft", ...)
}
\arguments{
  \item{fit}{a \code{"cox_fit"} object.}
  \item{newdata}{optional new rows, as for
    \code{\link[=predict.cox_fit]{predict}}: one curve per row, in the
    row's stratum. Without it, one curve per stratum at the covariate
    means and offset 0.}
  \item{conf_level}{level of the pointwise confidence bands.}
  \item{conf_type}{the scale of the bands: \code{"log"} (symmetric on the
    log survival), \code{"log-log"} (on the log cumulative hazard) or
    \code{"plain"} (on the survival itself, clipped to [0, 1]).}
  \item{x, object}{a \code{"cox_survival"} object (or its summary).}
  \item{digits}{significant digits to print.}
  \item{times}{times at which \code{summary} reads the curves; all event
    times when \code{NULL}. At each time \code{n.event} counts the events
    after the previous of the (sorted) times and up to this one, from 0
    for the first, so that at the event times it is the curve's own count;
    \code{n.risk} is the number at risk at the first event time at or
    after the time (0 after the last), and \code{std.err} is, as in the
    curves, the standard error of the cumulative hazard.}
  \item{probs}{probabilities of the quantiles: the quantile for \eqn{p} is
    the first time at which the curve is at or below \eqn{1 - p}.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{conf_int}{draw the bands.}
  \item{col, lty}{colours and line types, one per curve.}
  \item{xlab, ylab}{axis labels.}
  \item{legend_pos}{position of the legend (drawn with more than one
    curve), or \code{NULL} for none.}
  \item{\dots}{further graphical parameters for \code{plot}; for
    \code{summary} and \code{quantile} an error if given; not used
    elsewhere.}
}
\details{
  For a subject with covariates \eqn{z} the cumulative hazard is
  \eqn{\exp(\eta_z) \Lambda_0(t)}{exp(eta_z) L0(t)}, with the baseline
  hazard of \code{\link{baseline_hazard}}. Its standard error is the
  delta-method estimator that includes the variance of the coefficients
  \eqn{V}: the variance is \eqn{\exp(2\eta_z) [\sum \bar{w^2} / D_k^2 +
  q(t)' V q(t)]}{exp(2 eta_z) [sum w2 / D_k^2 + q' V q]}, where \eqn{q(t)}
  is the sum over the event times up to \eqn{t} of \eqn{\bar w (m_k - z) /
  D_k}{w (m_k - z) / D_k}, the derivative of the cumulative hazard in the
  coefficients (\eqn{D_k} the Efron or Breslow denominators and \eqn{m_k}
  the risk-weighted covariate means, \eqn{\bar{w^2}}{w2} the mean squared
  event weight); the standard error of the survival itself is
  \code{surv * std.err} to first order. A stratum without events has a
  curve without rows, at survival 1 throughout. \code{print} shows for
  each curve the number of rows, of
  events and the median survival with its confidence interval, read from
  the bands. The object keeps its curves through subsetting with
  \code{[}.
}
\value{
  An object of class \code{"cox_survival"}: a list whose \code{curves} are
  data frames of \code{time}, \code{n.risk}, \code{n.event} (weighted),
  \code{surv}, \code{cumhaz}, \code{std.err} (of the cumulative hazard),
  \code{lower} and \code{upper}, one per curve, with \code{labels},
  \code{strata}, \code{n} and \code{events}.
}
\seealso{\code{\link{baseline_hazard}}, \code{\link{predict.cox_fit}}.}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
curve <- cox_survival(fit)
curve
summary(curve, times = c(10, 26, 52))
new <- data.frame(fin = c("no", "yes"), age = c(20, 30), prio = c(5, 1))
two <- cox_survival(fit, new, conf_type = "log-log")
quantile(two, 0.2)
plot(two)
head(as.data.frame(two))
}
\keyword{survival}
