\name{residuals.cox_fit}
\alias{residuals.cox_fit}
\alias{deviance.cox_fit}
\title{Residuals of a Cox Fit}
\description{
  Martingale, deviance, score, Schoenfeld, scaled Schoenfeld, dfbeta and
  dfbetas residuals of a \code{\link{cox_fit}}, and its deviance.
}
\usage{
\method{residuals}{cox_fit}(object, type = c("martingale", "deviance",
        "score", "schoenfeld", "scaledsch", "dfbeta", "dfbetas"),
        ..., collapse = NULL)

\method{deviance}{cox_fit}(object, ...)
}
\arguments{
  \item{object}{a \code{"cox_fit"} object.}
  \item{type}{the kind of residual.}
  \item{collapse}{optional subject labels, one per row of the fit (or of
    the data, when \code{na.action} dropped rows): the martingale, score
    and dfbeta residuals of each subject's rows are summed, one row per
    subject in the order of their first rows; given by name. Typical for
    \code{cbind(start, stop, status)} fits with several rows per subject.}
  \item{\dots}{not used; an argument that \code{residuals} does not know
    is an error.}
}
\details{
  \describe{
    \item{martingale}{\eqn{\delta_i - \exp(\eta_i) \Lambda_i}{status - exp(eta) L_i},
      with \eqn{\Lambda_i}{L_i} the cumulative hazard row \eqn{i} was
      exposed to up to its time (over its interval \eqn{(start, stop]}
      for counting-process data); under Efron's method the \eqn{k}-th term of
      an event's own tie group counts with weight \eqn{1 - k/d}. Their
      weighted sum is 0.}
    \item{deviance}{\eqn{\mathrm{sign}(M) \sqrt{-2 (M + \delta \log(\delta - M))}}{sign(M) sqrt(-2 (M + status log(status - M)))}.}
    \item{score}{each row's contribution to the score (the Lin-Wei score
      residual, its case weight included); the columns sum to the score
      at the coefficients.}
    \item{schoenfeld}{one row per event of positive weight, in the data's
      row order: the covariates less their expected value at the event's
      time, \eqn{(1/d) \sum_k m_k}. The weighted column sums are the score.
      The event times are in attribute \code{"time"}.}
    \item{scaledsch}{the number of events times the Schoenfeld residuals
      times the variance, plus the coefficients.}
    \item{dfbeta}{the score residuals times the variance: to first order
      the coefficients less those of the fit without the row,
      \eqn{\hat\beta - \hat\beta_{(-i)}}{beta - beta(-i)}, so that
      subtracting a row's dfbeta from the coefficients approximates the
      fit without it. For a row of weight \eqn{w} it is the derivative of
      the coefficients in \eqn{\log w}{log w}.}
    \item{dfbetas}{dfbeta divided by the standard errors.}
  }
  A row of weight zero has the martingale and deviance residuals of a new
  subject and no score contribution. The model-based variance is used
  throughout. Rows removed by \code{na.exclude} are padded back with
  \code{NA}, as for \code{\link{lm}}. The deviance is the weighted sum of
  the squared deviance residuals.
}
\value{
  A vector (martingale, deviance) or a matrix with one column per
  covariate; for \code{deviance} a number.
}
\seealso{\code{\link{ph_test}}, which uses the scaled Schoenfeld
  residuals.}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
summary(residuals(fit))
colSums(residuals(fit, "score"))
head(residuals(fit, "dfbeta"))
deviance(fit)
}
\keyword{survival}
