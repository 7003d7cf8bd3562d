\name{cox_control}
\alias{cox_control}
\alias{print.cox_control}
\alias{format.cox_control}
\title{Iteration Settings of a Cox Fit}
\description{
  Sets and checks the iteration limit and the tolerances of
  \code{\link{cox_fit}}.
}
\usage{
cox_control(max_iter = 20, eps = 1e-9, toler = .Machine$double.eps^0.75)

\method{print}{cox_control}(x, ...)

\method{format}{cox_control}(x, ...)
}
\arguments{
  \item{max_iter}{the largest number of Newton-Raphson iterations, a whole
    number from 0. With 0 no iteration is run and the model is evaluated at
    the starting coefficients (see \code{\link{cox_fit}}).}
  \item{eps}{relative convergence tolerance: the iteration stops when the
    log partial likelihood changes by a fraction of at most \code{eps} from
    one iteration to the next. A finite number \eqn{\ge 0}{>= 0}.}
  \item{toler}{singularity tolerance of the Cholesky factorization of the
    information matrix: a pivot below \code{toler} times the largest
    diagonal element is dropped and its covariate reported as aliased. A
    finite number \eqn{\ge 0}{>= 0}; 0 drops only negative pivots, so an
    exactly singular information matrix is then divided by a zero pivot.}
  \item{x}{a \code{"cox_control"} object.}
  \item{\dots}{not used.}
}
\value{
  A list of class \code{"cox_control"} with elements \code{max_iter}
  (integer), \code{eps} and \code{toler}. A bad value is an error that
  names the setting. \code{format} gives the settings on one line, which
  \code{print} shows.
}
\seealso{\code{\link{cox_fit}}}
\examples{
cox_control()
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi,
               control = cox_control(max_iter = 50, eps = 1e-12))
fit$iter
}
\keyword{survival}
