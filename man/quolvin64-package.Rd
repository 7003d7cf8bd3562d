\name{quolvin64-package}
\alias{quolvin64-package}
\alias{quolvin64}
\docType{package}
\title{Exact Cox Proportional-Hazards Fits and Likelihood-Ratio Screens}
\description{
  Fits Cox proportional-hazards models to right-censored survival data and
  screens many candidate covariates by likelihood-ratio statistics.
}
\details{
  \code{\link{cox_fit}} fits one model by Newton-Raphson iteration with
  step-halving, with optional strata, case weights and offsets, and with
  tied event times handled by Efron's or Breslow's approximation. It returns
  an object with the usual model methods (\code{print}, \code{summary},
  \code{coef}, \code{vcov}, \code{logLik}, \code{nobs}, \code{confint}).

  \code{\link{cox_screen}} computes one likelihood-ratio statistic per
  candidate covariate, each candidate alone or added to fixed base
  covariates, for thousands to hundreds of thousands of candidates, in
  chunks and optionally in parallel.

  The numerical work is done by a compiled library. Its information matrix
  is factorized by a generalized Cholesky decomposition that drops pivots
  below a relative tolerance instead of failing, so collinear covariates give
  a fit of lower rank with a generalized inverse as variance matrix, and a
  warning naming the covariates concerned.

  Every floating-point operation of the compiled library is rounded on
  its own in a fixed order, so the same inputs give the same bits with the
  same \code{exp} and \code{log} code of the C library, whatever the
  compiler, the optimization level or the library's own vector path. The C
  library may choose that code by processor (glibc has variants for
  processors with fused multiply-add that can differ in the last bit), so
  two machines can differ there. Results that are not numbers are equal as
  \code{NaN}, not by payload: where two NaNs meet, one path may give
  \code{NA} and another \code{NaN}; \code{is.na()} is \code{TRUE} for
  both, while \code{identical()} tells them apart.

  \code{\link{rossi}} is the recidivism data set of Rossi, Berk and Lenihan
  (1980), used in the examples.
}
\keyword{package}
\keyword{survival}
