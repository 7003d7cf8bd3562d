\name{predict.cox_fit}
\alias{predict.cox_fit}
\alias{fitted.cox_fit}
\alias{model.frame.cox_fit}
\alias{model.matrix.cox_fit}
\title{Predictions, Fitted Values and Model Data of a Cox Fit}
\description{
  Linear predictors, relative risks, expected numbers of events and
  survival probabilities of a \code{\link{cox_fit}}, for the fit's rows or
  for new data; the fitted linear predictor; and the model frame and
  covariate matrix of the fit.
}
\usage{
\method{predict}{cox_fit}(object, newdata = NULL,
        type = c("lp", "risk", "expected", "survival"), se.fit = FALSE,
        reference = c("sample", "zero"), times = NULL, ...)

\method{fitted}{cox_fit}(object, ...)

\method{model.frame}{cox_fit}(formula, ...)

\method{model.matrix}{cox_fit}(object, ...)
}
\arguments{
  \item{object, formula}{a \code{"cox_fit"} object.}
  \item{newdata}{optional new rows. For a formula fit, a data frame holding
    the covariates (and the variables of \code{strata()} terms or of the
    \code{strata} argument for a stratified fit, and the response for types
    \code{"expected"} and \code{"survival"}); factors are coded with the
    fit's levels and contrasts, and offsets are evaluated in it. For a
    matrix fit, a covariate matrix, or a list with element \code{x} and
    optionally \code{time}, \code{status}, \code{strata} and \code{offset}.}
  \item{type}{\code{"lp"}, the linear predictor; \code{"risk"}, its
    exponential; \code{"expected"}, the expected number of events of a row
    up to its own time, or up to \code{times} (its relative risk times the
    cumulative hazard of its stratum); \code{"survival"},
    \code{exp(-expected)}.}
  \item{se.fit}{if \code{TRUE}, also the standard errors (types
    \code{"lp"} and \code{"risk"}), from the variance of the coefficients
    (the robust one for a robust fit; the delta method for the risk).}
  \item{reference}{\code{"sample"} centres the covariates at the fit's
    means; \code{"zero"} takes them as they are. Only the linear predictor,
    the risk and their errors depend on it.}
  \item{times}{for types \code{"expected"} and \code{"survival"}: one
    time for every row, or one per row, at which to predict in place of
    the rows' own times; \code{newdata} then needs no response. A missing
    time predicts \code{NA}.}
  \item{\dots}{not used: an argument that \code{predict} does not know is
    an error, so that a misspelt one is not dropped silently. The same
    holds for \code{residuals}, \code{concordance} and \code{tidy}.}
}
\details{
  The linear predictor includes the offset; a coefficient that was not
  estimated (aliased) counts as 0. For the fit's own rows the expected
  number of events is \code{status} less the martingale residual, so that
  tied events under Efron's method see the reduced terms of their group;
  at other \code{times} every row is a new subject of its stratum.
  Without \code{newdata} the results are padded with \code{NA} for the rows
  that \code{na.exclude} removed. \code{model.frame} returns the stored
  frame of a fit made with \code{model = TRUE} and otherwise rebuilds it by
  evaluating the call's data in the formula's environment, as
  \code{\link{lm}} does; for a matrix fit it is a data frame of time,
  status and covariates. \code{model.matrix} returns the covariate matrix
  the fit used (with its \code{assign} and \code{contrasts} attributes for
  a formula fit).
}
\value{
  A named vector, or with \code{se.fit = TRUE} a list of \code{fit} and
  \code{se.fit}; for \code{model.frame} a data frame, for
  \code{model.matrix} a matrix.
}
\seealso{\code{\link{cox_survival}}, \code{\link{residuals.cox_fit}}.}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
head(predict(fit))
new <- data.frame(fin = c("no", "yes"), age = c(20, 40), prio = c(5, 0))
predict(fit, new, type = "risk", se.fit = TRUE)
new$week <- c(52, 52); new$arrest <- c(0, 0)
predict(fit, new, type = "survival")
predict(fit, new, type = "survival", times = 26)
dim(model.matrix(fit))
head(model.frame(fit))
}
\keyword{survival}
\keyword{models}
