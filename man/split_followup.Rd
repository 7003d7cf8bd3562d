\name{split_followup}
\alias{split_followup}
\title{Split Follow-up at Given Times}
\description{
  Cuts each row's follow-up \eqn{(start, stop]} into pieces at the given
  times, for counting-process fits of \code{\link{cox_fit}} with
  time-varying covariates or coefficients.
}
\usage{
split_followup(data, at, time = "time", status = "status", entry = NULL,
               id = NULL)
}
\arguments{
  \item{data}{a data frame with one row per follow-up interval.}
  \item{at}{the cut points: numbers, the same for every row, or the name of
    a column of \code{data} with each row's own cut points (a number per
    row, \code{NA} for none, or a list column of numeric vectors).}
  \item{time}{name of the column with the end of each row's follow-up.}
  \item{status}{name of the column with the event indicator.}
  \item{entry}{name of the column with the start of each row's follow-up;
    \code{NULL} (the default) starts every row at 0.}
  \item{id}{optional name of a subject column. When \code{data} has no
    such column, one is added holding the number of the source row.}
}
\details{
  A row \eqn{(s, t]} cut at \eqn{c_1 < \dots < c_k} with
  \eqn{s < c_j < t} becomes the pieces \eqn{(s, c_1], (c_1, c_2], \dots,
  (c_k, t]}; cut points outside the follow-up, or on its ends, cut
  nothing. A row is at risk on the same times as before, one piece at a
  time, so a fit on the pieces with the same covariates equals the fit on
  the rows. Splitting at the event times gives data on which terms such as
  \code{x:log(stop)} fit a time-varying coefficient.

  The entry must be finite and less than the time in every row whose
  values are not missing (without \code{entry}, times must be positive);
  an error names the row. Rows with a missing time or entry are kept whole,
  for the fit's \code{na.action}.
}
\value{
  A data frame with the pieces of each row, in the order of the rows: the
  columns of \code{data} except \code{time} and \code{entry}, copied from
  the source row, the status only on a row's last piece (0 or
  \code{FALSE} on the earlier ones), and the new columns \code{start},
  \code{stop} and \code{episode}, the window of the piece among its row's
  cut points (1 before the first, \eqn{j + 1} after the \eqn{j}-th).
}
\seealso{\code{\link{cox_fit}}}
\examples{
d <- data.frame(time = c(5, 3, 8), status = c(1, 0, 1), x = c(1, 2, 3))
split_followup(d, c(2, 4, 6))
}
\keyword{survival}
