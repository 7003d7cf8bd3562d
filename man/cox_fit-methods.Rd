\name{cox_fit-methods}
\alias{cox_fit-methods}
\alias{print.cox_fit}
\alias{summary.cox_fit}
\alias{print.summary.cox_fit}
\alias{coef.cox_fit}
\alias{vcov.cox_fit}
\alias{logLik.cox_fit}
\alias{nobs.cox_fit}
\alias{confint.cox_fit}
\alias{update.cox_fit}
\title{Methods for Cox Fits}
\description{
  Printing, summaries, coefficients, variances, log likelihood, number of
  observations and confidence intervals of a \code{\link{cox_fit}} object.
}
\usage{
\method{print}{cox_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)

\method{summary}{cox_fit}(object, conf.int = 0.95, ...)

\method{print}{summary.cox_fit}(x, digits = max(3L, getOption("digits") - 3L),
      signif.stars = getOption("show.signif.stars"), ...)

\method{coef}{cox_fit}(object, complete = TRUE, ...)

\method{vcov}{cox_fit}(object, complete = TRUE, ...)

\method{logLik}{cox_fit}(object, ...)

\method{nobs}{cox_fit}(object, ...)

\method{confint}{cox_fit}(object, parm, level = 0.95, ...)

\method{update}{cox_fit}(object, formula., ..., evaluate = TRUE)
}
\arguments{
  \item{x, object}{a \code{"cox_fit"} object, or for
    \code{print.summary.cox_fit} its summary.}
  \item{digits}{significant digits to print.}
  \item{signif.stars}{whether to mark the p-values with significance stars,
    as \code{\link{printCoefmat}} does.}
  \item{conf.int}{confidence level of the intervals for the hazard ratios
    \code{exp(coef)} in the summary.}
  \item{complete}{\code{TRUE} to include the aliased covariates (see
    \code{\link{cox_fit}}); \code{FALSE} for the estimated coefficients
    only.}
  \item{parm}{the coefficients to give intervals for, by name or position;
    all of them by default.}
  \item{level}{the confidence level.}
  \item{formula.}{changes to the model formula, as in
    \code{\link{update.formula}} (fits made by the formula method only).}
  \item{evaluate}{\code{FALSE} to return the new call instead of fitting
    it.}
  \item{\dots}{for \code{update}, arguments of \code{\link{cox_fit}} to
    set or change (\code{NULL} removes one); for \code{confint} an
    error if given; not used by the others.}
}
\details{
  \code{print} shows the call, a table of the coefficients with their
  hazard ratios \code{exp(coef)}, standard errors, Wald statistics \code{z}
  and two-sided p-values, the likelihood-ratio test, and the numbers of
  observations and events, with a note of the rows dropped for missing
  values, the aliased covariates, the coefficients that may be infinite
  and a failure to converge (or that there was nothing to fit).

  \code{summary} adds the hazard ratios with their confidence intervals
  (and \code{exp(-coef)}, the ratio the other way round), the log partial
  likelihood at the start and at the fit, and all three tests of the
  hypothesis that the coefficients equal the starting values: the
  likelihood-ratio, Wald and score (log-rank) tests with their degrees of
  freedom and p-values.

  \code{coef} returns the coefficients; those of aliased covariates are
  \code{NA}, as in \code{\link{lm}} (see \code{\link{cox_fit}}). \code{vcov} returns the
  variance matrix with \code{NA} in the rows and columns of aliased
  covariates, whose variance is not defined (the fit itself keeps the zeros
  of the generalized inverse in \code{var}). For a fit made with
  \code{robust = TRUE} or a \code{cluster} it is the robust variance, which
  \code{confint} and the z tests of \code{print} and \code{summary} then
  use; these show the model-based standard error next to the robust one.

  \code{logLik} returns the log partial likelihood at the fit, of class
  \code{"logLik"}, with \code{df} the number of estimated coefficients
  (\code{rank}) and \code{nobs} the number of events. The number of events,
  not of rows, is what carries the information of a Cox model, and it is
  the usual sample size in \code{\link{BIC}} for such models; \code{nobs}
  returns the same number, so \code{\link{AIC}} and \code{\link{BIC}} are
  consistent with it. The number of rows is the \code{n} element of the
  fit.

  \code{confint} gives Wald intervals \code{coef +/- qnorm(1 - (1 -
  level)/2) * se} on the scale of the coefficients (\code{exp} of them are
  intervals for the hazard ratios); aliased covariates get \code{NA}.

  \code{update} refits the model with a changed formula or changed
  arguments, by editing and evaluating the call stored in the fit.
}
\value{
  \code{print} and \code{print.summary.cox_fit} return their argument
  invisibly. \code{update} returns the new fit, or with \code{evaluate =
  FALSE} the new call.

  \code{summary} returns an object of class \code{"summary.cox_fit"}, a
  list with \code{call}; \code{coefficients}, a matrix with columns
  \code{coef}, \code{exp(coef)}, \code{se(coef)}, \code{z} and
  \code{Pr(>|z|)}; \code{conf.int}, a matrix with columns
  \code{exp(coef)}, \code{exp(-coef)} and the lower and upper limits;
  \code{conf.level}; \code{logtest}, \code{waldtest} and \code{sctest},
  each \code{c(statistic, df, p_value)}; and \code{loglik}, \code{n},
  \code{nevent}, \code{na.action}, \code{aliased}, \code{rank},
  \code{converged}, \code{iter} and \code{ties} as in the fit.

  \code{coef} returns a named vector, \code{vcov} a named matrix,
  \code{logLik} a \code{"logLik"} object, \code{nobs} an integer and
  \code{confint} a matrix with one row per coefficient and columns for the
  lower and upper limits, labelled in percent.
}
\seealso{\code{\link{cox_fit}}}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
print(fit)
summary(fit, conf.int = 0.9)
coef(fit)
vcov(fit)
logLik(fit)
AIC(fit)
nobs(fit)
confint(fit)
exp(confint(fit, "prio"))
update(fit, . ~ . - prio, ties = "breslow")
}
\keyword{survival}
\keyword{methods}
