\name{cox_screen}
\alias{cox_screen}
\alias{print.cox_screen}
\alias{summary.cox_screen}
\alias{print.summary.cox_screen}
\alias{as.data.frame.cox_screen}
\alias{plot.cox_screen}
\title{Likelihood-Ratio Screen of Candidate Covariates in Cox Models}
\description{
  Fits one Cox proportional-hazards model per candidate covariate, with the
  candidate alone or added to a fixed set of base covariates, and returns
  its likelihood-ratio statistic with a p-value and a multiplicity-adjusted
  p-value. Built for many candidates: they are fitted in chunks of columns,
  serially, in forked worker processes or on a cluster of the
  \pkg{parallel} package.
}
\usage{
cox_screen(candidates, time, status, base = NULL,
           mode = if (is.null(base)) "alone" else "added",
           cores = 1L, cl = NULL, chunk_size = NULL,
           progress = interactive(), p_adjust = "BH")

\method{print}{cox_screen}(x, n = 10L, digits = 4L, \dots)
\method{summary}{cox_screen}(object, alpha = 0.05, \dots)
\method{print}{summary.cox_screen}(x, max_names = 10L, digits = 4L, \dots)
\method{as.data.frame}{cox_screen}(x, row.names = NULL, optional = FALSE, \dots)
\method{plot}{cox_screen}(x, type = c("manhattan", "qq"), alpha = 0.05, \dots)
}
\arguments{
  \item{candidates}{a numeric matrix, or a data frame of numeric (or
    logical) columns, with one row per observation and one column per
    candidate covariate. A vector is one candidate. Candidates are named by
    the column names, or \code{"V1"}, \code{"V2"}, \dots when these are
    absent. Factors are not accepted: expand them first, for example with
    \code{\link{model.matrix}}.}
  \item{time}{numeric vector of follow-up times, one per observation, all
    finite.}
  \item{status}{event indicator: 1 (or \code{TRUE}) for an event, 0 (or
    \code{FALSE}) for a censored time.}
  \item{base}{\code{NULL}, or the base covariates as a numeric matrix, data
    frame or vector with one row per observation, all finite. Used in mode
    \code{"added"}; ignored with a warning in mode \code{"alone"}.}
  \item{mode}{\code{"alone"}: each candidate is the only covariate of its
    model; \code{"added"}: each candidate is added to the base covariates.
    The default is \code{"added"} when \code{base} is given.}
  \item{cores}{number of forked worker processes (a whole number, at least
    1). On Windows, which cannot fork, the screen runs serially with a
    warning.}
  \item{cl}{\code{NULL}, or a cluster made by the \pkg{parallel} package,
    for example by \code{\link[parallel]{makePSOCKcluster}}; each worker
    must have \pkg{quolvin64} installed. Takes precedence over
    \code{cores}.}
  \item{chunk_size}{\code{NULL}, or the number of candidate columns handed
    to the compiled screen in one call (a whole number, at least 1). See
    Details for the default.}
  \item{progress}{\code{TRUE} shows a text progress bar that advances as
    chunks finish.}
  \item{p_adjust}{adjustment method for multiple testing, one of
    \code{\link{p.adjust.methods}}.}
  \item{x, object}{a \code{"cox_screen"} result (for
    \code{print.summary.cox_screen}, a summary of one).}
  \item{n}{number of candidates printed, those with the smallest
    p-values.}
  \item{digits}{significant digits printed.}
  \item{alpha}{level of the adjusted p-values at which a candidate counts
    as a hit.}
  \item{max_names}{most hits printed by name.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}};
    \code{optional} is ignored.}
  \item{type}{\code{"manhattan"}: \eqn{-\log_{10}}{-log10} p-value by
    candidate index; \code{"qq"}: the sorted statistics against the
    quantiles of the chi-squared distribution with 1 degree of freedom.}
  \item{\dots}{further graphical arguments for \code{plot}, such as
    \code{main} or \code{ylim}; ignored by the other methods.}
}
\details{
  \subsection{The fits}{
    Every model is a plain Cox fit: a single stratum, unit case weights, no
    offsets and Efron's approximation for tied event times, started from
    zero coefficients and stopped after at most 20 Newton-Raphson
    iterations, with a fixed relative convergence tolerance of about
    \eqn{10^{-9}}{1e-9} on the log partial likelihood and a fixed pivot
    tolerance of about \eqn{1.8 \times 10^{-12}}{1.8e-12}. These settings
    are not adjustable; use \code{\link{cox_fit}} for strata, weights,
    offsets, Breslow ties or other controls.

    In mode \code{"alone"} the statistic of a candidate is twice the gain
    in log partial likelihood of its fit over the model with coefficient 0.
    In mode \code{"added"} the base model is fitted first, and the statistic
    is twice the gain of the model with the base covariates and the
    candidate over the fitted base model. The p-value is that of the
    chi-squared distribution with 1 degree of freedom. A fit that does not
    converge within 20 iterations, or whose information matrix is singular
    (a candidate collinear with the base covariates), contributes the log
    likelihood it reached; no warning is given for it.

    A constant candidate gives the statistic 0, exactly so in mode
    \code{"alone"}. In mode \code{"added"} a constant candidate, or a
    candidate that copies a base covariate, gives 0 only to rounding error,
    and the statistic may lie just below 0 (its p-value is then 1).
  }
  \subsection{Sorting and chunking}{
    The observations are put in increasing order of \code{time} by a stable
    sort, which keeps tied times in their given order, and the rows of the
    candidates and of the base are reordered with them. The data given are
    not changed.

    The candidates are handed to the compiled screen in chunks of columns;
    each call copies its chunk, so a chunk costs about twice
    \code{nrow(candidates) * chunk_size} doubles of memory. By default a
    chunk holds about \eqn{2^{22}}{2^22} doubles,
    \code{max(1, floor(2^22 / n))} columns for \code{n} observations, and
    never more columns than there are candidates. When the progress bar is
    shown the default is also limited so that there are about 20 chunks,
    and in parallel runs so that every worker gets at least one chunk. A
    chunk never exceeds one R vector.

    In mode \code{"alone"} every candidate is fitted on its own, so the
    statistics are the same to the last bit whatever the chunking and
    whether the run is serial or parallel. In mode \code{"added"} each
    chunk fits the base model afresh, and each candidate fit re-centres the
    base covariates that the previous fit of the chunk left behind; the
    statistics can therefore change in their last bits with
    \code{chunk_size}, \code{cores} or \code{cl}: by the rounding error of
    the log partial likelihoods, typically below \eqn{10^{-11}}{1e-11} in
    absolute value.
  }
  \subsection{Parallel runs}{
    With \code{cores > 1} the chunks are spread over forked worker processes
    by \code{\link[parallel]{mclapply}}. With \code{cl} they are sent to
    the cluster's workers, which may run on other machines: each worker
    receives only its chunk of candidate columns together with the times,
    the status and the base covariates, and loads \pkg{quolvin64} itself.
    Without a progress bar the forked workers share out all chunks at once;
    with it, and on a cluster, the chunks go out in batches of a multiple of
    the number of workers and the bar advances after each batch. The
    statistics come back in candidate order.
  }
  \subsection{Missing values and failures}{
    A candidate with a missing (\code{NA}, \code{NaN}) or infinite value is
    not fitted: its statistic is \code{NA}, and one warning gives the number
    of such candidates. Missing or infinite values in \code{time},
    \code{status} or \code{base} are errors. A candidate whose fit could not
    run or failed numerically (for instance because its values overflow in
    the likelihood) also gets \code{NA}, again with one warning giving the
    count. \code{p.adjust} counts only the candidates with a statistic. If
    the compiled screen cannot obtain its scratch storage, \code{cox_screen}
    stops with an error saying it ran out of memory.

    With no candidate columns the result is an empty screen (no rows).
  }
  \subsection{The plot}{
    The default plot shows \eqn{-\log_{10} p}{-log10 p} of each candidate
    against its index; hits, the candidates with adjusted p-value at most
    \code{alpha}, are drawn in red. When there are hits, a dashed
    horizontal line marks the largest raw p-value among them: for
    \code{p_adjust = "BH"} this is the largest raw p-value whose
    Benjamini-Hochberg adjusted p-value is at most \code{alpha}, so the
    hits are exactly the points on or above the line. No line is drawn when
    there is no hit. The values are computed from the statistics on the log
    scale, so very small p-values do not become infinite. \code{type = "qq"}
    plots the sorted statistics against the expected quantiles of the
    chi-squared distribution with 1 degree of freedom, with the identity
    line.
  }
}
\value{
  \code{cox_screen} returns a data frame of class
  \code{c("cox_screen", "data.frame")} with one row per candidate, in the
  order of the columns of \code{candidates}:
  \item{candidate}{the candidate's name (character).}
  \item{statistic}{the likelihood-ratio statistic.}
  \item{p_value}{\code{pchisq(statistic, 1, lower.tail = FALSE)}.}
  \item{p_adjusted}{\code{p.adjust(p_value, method = p_adjust)}.}
  and the attributes \code{"mode"}, \code{"n_obs"} (number of
  observations), \code{"n_events"}, \code{"base"} (names of the base
  covariates, \code{NULL} in mode \code{"alone"}) and \code{"p_adjust"}.

  \code{print} prints a header with the mode, the numbers of observations,
  events and candidates, and the \code{n} candidates with the smallest
  p-values; it returns \code{x} invisibly. \code{summary} returns an object
  of class \code{"summary.cox_screen"} with the numbers of candidates, of
  \code{NA} statistics and of hits at adjusted p-value \code{<= alpha},
  the names of the hits (strongest first) and the quartiles of the
  statistics; its print method shows the names when there are at most
  \code{max_names}. \code{as.data.frame} returns a plain data frame of the
  four columns, without the class and the attributes. \code{plot} draws the
  plot and returns \code{x} invisibly.
}
\seealso{
  \code{\link{cox_fit}} for single models with all controls;
  \code{\link{p.adjust}}; \code{\link[parallel]{makePSOCKcluster}}.
}
\examples{
X <- model.matrix(~ fin + age + race + wexp + mar + paro + prio + educ,
                  data = rossi)[, -1]

## each covariate alone
alone <- cox_screen(X, rossi$week, rossi$arrest, progress = FALSE)
alone
summary(alone)

## each of the others added to age and prio
base <- X[, c("age", "prio")]
added <- cox_screen(X[, !colnames(X) \%in\% colnames(base)],
                    rossi$week, rossi$arrest, base = base,
                    progress = FALSE)
print(added, n = 3)
as.data.frame(added)

## Manhattan-style and QQ plots
plot(alone)
plot(alone, type = "qq")
}
\keyword{survival}
\keyword{regression}
