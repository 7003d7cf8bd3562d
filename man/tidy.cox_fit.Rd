\name{tidy.cox_fit}
\alias{tidy.cox_fit}
\alias{glance.cox_fit}
\alias{augment.cox_fit}
\title{Tidy Summaries of a Cox Fit}
\description{
  Methods for the \code{tidy}, \code{glance} and \code{augment} generics of
  the \pkg{generics} package (the ones \pkg{broom} uses) for a
  \code{\link{cox_fit}}.
}
\usage{
\method{tidy}{cox_fit}(x, exponentiate = FALSE, conf.int = FALSE,
     conf.level = 0.95, ...)

\method{glance}{cox_fit}(x, ...)

\method{augment}{cox_fit}(x, data = NULL, newdata = NULL,
        type.predict = "lp", type.residuals = "martingale",
        se_fit = FALSE, ...)
}
\arguments{
  \item{x}{a \code{"cox_fit"} object.}
  \item{exponentiate}{report hazard ratios (and their interval) instead of
    coefficients.}
  \item{conf.int}{add the columns \code{conf.low} and \code{conf.high}.}
  \item{conf.level}{level of the intervals.}
  \item{data}{the data to augment: the model frame by default, or the data
    given to the fit (rows dropped by \code{na.action} get \code{NA}).}
  \item{newdata}{new rows to augment with predictions only.}
  \item{type.predict}{the \code{type} of
    \code{\link[=predict.cox_fit]{predict}}.}
  \item{type.residuals}{the \code{type} of
    \code{\link[=residuals.cox_fit]{residuals}}, one with a value per row
    (not \code{"schoenfeld"} or \code{"scaledsch"}).}
  \item{se_fit}{add the standard errors of the predictions (for
    \code{type.predict} \code{"lp"} and \code{"risk"}).}
  \item{\dots}{not used; an argument that \code{tidy}, \code{glance} or
    \code{augment} does not know is an error.}
}
\value{
  Data frames: \code{tidy} one row per coefficient (\code{term},
  \code{estimate}, \code{std.error}, \code{statistic}, \code{p.value}, and
  \code{naive.std.error} for a robust fit); \code{glance} one row of fit
  statistics (numbers of rows and events, the likelihood-ratio, score and
  Wald tests, the concordance and its standard error, log likelihood,
  AIC, BIC); \code{augment} the data with \code{.fitted}, \code{.se.fit}
  and \code{.resid}.
}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
tidy(fit, exponentiate = TRUE, conf.int = TRUE)
glance(fit)
head(augment(fit, data = rossi))
}
\keyword{survival}
