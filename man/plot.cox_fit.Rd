\name{plot.cox_fit}
\alias{plot.cox_fit}
\title{Forest Plot of a Cox Fit}
\description{
  Draws the hazard ratios of a \code{\link{cox_fit}} with their confidence
  intervals on a log scale, one line per estimated coefficient.
}
\usage{
\method{plot}{cox_fit}(x, conf.level = 0.95, xlab = "Hazard ratio",
     main = NULL, col = "black", ...)
}
\arguments{
  \item{x}{a \code{"cox_fit"} object.}
  \item{conf.level}{level of the intervals (from
    \code{\link[=confint.cox_fit]{confint}}, so robust for a robust fit).}
  \item{xlab, main, col}{axis label, title and colour.}
  \item{\dots}{further graphical parameters for \code{plot}.}
}
\value{\code{x}, invisibly.}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + race + wexp + mar + paro +
                 prio, data = rossi)
plot(fit)
}
\keyword{hplot}
