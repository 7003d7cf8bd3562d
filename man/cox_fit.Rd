\name{cox_fit}
\alias{cox_fit}
\alias{cox_fit.default}
\alias{cox_fit.formula}
\title{Fit a Cox Proportional-Hazards Model}
\description{
  Fits a Cox proportional-hazards model to right-censored survival data by
  maximising the log partial likelihood with Newton-Raphson iteration and
  step-halving. Strata, case weights, offsets and Efron's or Breslow's
  handling of tied event times are supported. The formula method takes a
  model formula with the response \code{cbind(time, status)}; the default
  method takes a numeric covariate matrix and the time and status vectors.
}
\usage{
cox_fit(x, ...)

\method{cox_fit}{formula}(x, data, subset, weights, offset, strata,
        cluster, na.action, ties = c("efron", "breslow"), init = NULL,
        control = cox_control(), robust = FALSE, model = FALSE, ...)

\method{cox_fit}{default}(x, time, status, strata = NULL, weights = NULL,
        offset = NULL, ties = c("efron", "breslow"), init = NULL,
        control = cox_control(), robust = FALSE, cluster = NULL, ...,
        entry = NULL)
}
\arguments{
  \item{x}{for the formula method, a two-sided formula
    \code{cbind(time, status) ~ covariates}, or
    \code{cbind(start, stop, status) ~ covariates} for rows followed over
    \eqn{(start, stop]}; for the default method, a
    numeric matrix (or a data frame of numeric or logical columns) with one
    row per observation and one column per covariate. A vector is taken as
    one covariate and a matrix of zero columns fits the null model, whose
    linear predictor is the offset alone. Terms \code{\link{strata}(g)} in
    the formula stratify the fit by \code{g} instead of adding covariates.}
  \item{data}{an optional data frame in which the variables of the formula,
    \code{weights}, \code{offset}, \code{strata} and \code{subset} are looked
    up first, as in \code{\link{lm}}.}
  \item{subset}{an optional expression selecting the rows of \code{data} to
    use.}
  \item{time}{numeric vector of observation times: the time of the event or
    of censoring. Only the order of the times and their exact equality
    matter.}
  \item{status}{event indicator: 1 (or \code{TRUE}) for an event, 0 (or
    \code{FALSE}) for a censored observation. The coding 1 (censored) and
    2 (event) is also accepted: it is recognised when every value is 1 or
    2 and at least one is 2.}
  \item{strata}{optional vector or factor of stratum labels, one per row.
    Each stratum has its own baseline hazard: its risk sets hold only its
    own rows. \code{NULL} (the default) puts all rows in one stratum. In
    the formula method it is combined with the \code{strata()} terms of the
    formula: each combination of their values is a stratum.}
  \item{robust}{if \code{TRUE}, the variance of the coefficients is the
    robust (sandwich) variance of Lin and Wei, with every row its own
    cluster unless \code{cluster} is given.}
  \item{cluster}{optional vector or factor of cluster labels, one per row
    (looked up in \code{data} in the formula method). Giving it implies
    \code{robust = TRUE}: the rows' score contributions are summed within
    each cluster before their outer products are taken. Clusters serve
    only the robust variance, so \code{robust = FALSE} given with them is
    an error.}
  \item{model}{if \code{TRUE}, the model frame is stored in the result, as
    \code{\link{lm}} does; \code{\link[=model.frame.cox_fit]{model.frame}}
    otherwise rebuilds it from the call.}
  \item{weights}{optional non-negative case weights, one per row (default
    1). A row of weight zero is left out of the fit.}
  \item{offset}{optional numeric vector, one per row, added to the linear
    predictor with a fixed coefficient of 1 (default 0). In the formula
    method \code{offset()} terms in the formula are added to it.}
  \item{na.action}{a function that handles rows with missing values in the
    model frame (formula method only); the default,
    \code{getOption("na.action")}, normally \code{\link{na.omit}}, drops
    them.}
  \item{ties}{the handling of tied event times: \code{"efron"} (the
    default) or \code{"breslow"}; a unique abbreviation is accepted.}
  \item{init}{starting coefficients, one per covariate in the order of the
    columns of the covariate matrix (default all 0). The likelihood-ratio,
    Wald and score tests are tests of the hypothesis that the coefficients
    equal \code{init}.}
  \item{control}{the settings of the iteration, as made by
    \code{\link{cox_control}}, or a list of some of them.}
  \item{entry}{optional entry times, one per row, finite and less than
    \code{time}: the row is followed over \eqn{(entry, time]} (default
    method only, given by name; in the formula method the response
    \code{cbind(start, stop, status)} gives them). See
    \sQuote{Counting-process data}.}
  \item{\dots}{not used: any further argument is an error, so that a
    misspelt argument does not go unnoticed.}
}
\details{
  \subsection{Counting-process data}{
    A three-column response \code{cbind(start, stop, status)} (or
    \code{entry = start} in the matrix method) follows each row over
    \eqn{(start, stop]}: the row is at risk at \eqn{t} when
    \eqn{start < t \le stop}, and its event, if any, is at \eqn{stop}; a
    row entering at \eqn{t} is not at risk at \eqn{t}. This covers delayed
    entry (left truncation, such as age as the time scale), time-varying
    covariates (several rows per subject, see
    \code{\link{split_followup}}) and recurrent events with a robust
    variance clustered on the subject (\code{cluster = id}, the
    Andersen-Gill model). Every row needs \eqn{start < stop}, both
    finite; with \code{cluster}, the rows of one subject within a stratum
    must not overlap. Entries before every event time of their stratum
    change nothing: the fit is then the right-censored one.

    The fit gives each row entering at or after an event time a censored
    copy at its entry with the negative of its weight, which takes the row
    out of the risk sets before it entered. Where the rows at risk weigh
    less than a millionth of what the fit has summed at that time (the
    rows ending later, and those that entered later with their copies),
    the copies would cost more than about six digits of the risk-set sums:
    the fit then runs again with the rows at risk at each event time laid
    out as a stratum of their own (\code{layout} of the result is
    \code{"risk_sets"} rather than \code{"copies"}), and stops with an
    error when that layout would be too large. The result counts the rows
    whose entry takes them out of some risk set (\code{n_entry}, printed
    as delayed entries).
  }
  \subsection{Covariates}{
    The formula method builds a model frame as \code{\link{lm}} does and
    expands factors through \code{\link{model.matrix}} with R's default
    contrasts. A Cox model has no intercept: the model matrix is built with
    one, so that every factor is coded by the same contrasts whether the
    formula mentions an intercept or not (for treatment contrasts, one
    column per level after the first), and its column is then dropped.
    Rows that \code{na.action} removes are counted in \code{na.action} of
    the result. The default method does not accept missing values: an
    \code{NA} anywhere is an error that names the argument and the row.
  }
  \subsection{Sorting}{
    The rows are sorted by stratum and, within each stratum, by ascending
    time, with a stable sort, so rows with equal times keep their order.
    The result does not depend on the order of the rows beyond rounding,
    since only the order in which sums are accumulated changes. Sorting
    moves rows only: the coefficients are returned in the order of the
    covariate columns.
  }
  \subsection{Ties}{
    Events at the same time in the same stratum form a tie group. With
    Breslow's method every event of the group has the whole risk set in its
    denominator; with Efron's method the \eqn{k}-th of \eqn{d} tied events
    (\eqn{k = 0, \dots, d-1}) has the risk set less the fraction \eqn{k/d}
    of the tied events' risk. With case weights, the terms of a group are
    weighted by the mean weight of its events. The two methods agree when
    no events are tied.
  }
  \subsection{Convergence}{
    The iteration starts at \code{init} and stops when the relative change
    of the log partial likelihood from one iteration to the next is at most
    \code{control$eps}, or after \code{control$max_iter} iterations. A step
    that lowers the log partial likelihood is halved towards the last
    accepted point. A fit that does not meet the test within
    \code{max_iter} iterations gives a warning, with \code{converged} set to
    \code{FALSE} and the coefficients of the last point evaluated. A fit
    that meets the test right after a halved step has converged and gives
    no warning, although the fit's result code \code{flag} is then 1000.

    With \code{max_iter = 0} no iteration is run: the coefficients are
    \code{init}, both log likelihoods are at \code{init}, \code{var} is the
    inverse of the information matrix at \code{init} and the score test is
    computed as usual. \code{converged} is then \code{FALSE} (no
    convergence test was made) and \code{iter} is 0, with no warning. This
    gives the score test of a given model without fitting it.
  }
  \subsection{Aliased covariates}{
    The information matrix is factorized by a Cholesky decomposition that
    drops a pivot below \code{control$toler} times the largest diagonal
    element instead of failing. A covariate whose pivot is dropped is a
    combination of the covariates before it, within the tolerance, or
    carries no information (for instance a constant). Such a covariate is
    \emph{aliased}: it is marked in \code{aliased}, its row and column of
    \code{var} are zero, and its coefficient is not estimated: it is
    \code{NA}, as in \code{\link{lm}}. The fit holds it at its starting
    value (0 by default, kept in \code{init}); with the aliased
    coefficients fixed there, the others maximise the partial likelihood,
    and the fit is the same as without the aliased columns.
    \code{summary} and \code{\link[=vcov.cox_fit]{vcov}} report \code{NA}
    for their standard errors, tests and variances, the tests have as many
    degrees of freedom as there are estimated coefficients (\code{rank}),
    and a warning names the aliased covariates.

    Every risk set of a stratum lies within its first, so the information
    matrix has at most the rank of the differences between the rows of the
    first risk sets (at most one less than their number). When rounding
    would keep more pivots than that, as with more covariates than rows,
    the fit is run again on the columns that those differences can carry,
    chosen by a QR decomposition as \code{lm} chooses them, and the others
    are aliased.
  }
  \subsection{Infinite coefficients}{
    When a covariate orders the events within their risk sets (for
    instance, every event has the largest value of its risk set), the
    partial likelihood rises towards a limit as the coefficient grows and
    has no maximum: the estimate is as large as the iteration made it, its
    standard error is huge and its Wald test meaningless, while the
    likelihood-ratio test stays sound. \code{cox_fit} then warns that the
    coefficient may be infinite, naming it, and marks it in
    \code{infinite}. A coefficient is so marked when the next Newton step
    from the returned point would still move the linear predictor by at
    least half the covariate's range, away from zero, while the whole step
    would gain less than \eqn{10^{-4}}{1e-4} in log likelihood per unit of
    event weight. When the iteration ran on until the coefficient's
    information fell below the pivot tolerance, its pivot is dropped: it is
    then also marked in \code{aliased}, with a standard error of
    \code{NA}, but keeps the value it reached (a coefficient that depends
    on the others stays at its start) and is reported as possibly infinite
    instead. A fit stopped early by a loose \code{eps} may not be flagged.
  }
  \subsection{Offsets}{
    A constant added to all offsets of a stratum cancels from its partial
    likelihood. When the largest offset of a stratum exceeds 300 in
    magnitude, where the exponential of the linear predictor could
    overflow or vanish, the stratum's offsets are shifted by their largest
    before the fit; the model is the same. Other offsets are used as given.
  }
  \subsection{Warnings}{
    \code{cox_fit} warns when the fit did not converge, when the
    information matrix is singular (naming the aliased covariates), when a
    coefficient may be infinite (naming it), when no event has another
    observation in its risk set (the partial likelihood then does not
    depend on the coefficients, there is nothing to fit, and no
    coefficient is estimated; this takes the place of the other two
    warnings), when
    the factorization found the information matrix not non-negative
    definite (a pivot clearly below zero, which points to numerical
    trouble; this can only be seen when the fit's result code is a rank),
    and when the coefficients, variances or log likelihood are not finite.
  }
  \subsection{Validation}{
    Every argument is checked before the fit is run: lengths, types,
    missing and non-finite values, status values other than 0 and 1 (or 1
    and 2),
    negative weights, an empty data set, data without any event of
    positive weight, more than 32767 covariates, \code{init} and the
    \code{control} settings. The error message names the argument and the
    first offending row; the formula method names the row by the data's row
    name. The rows of \code{x} (or of the model frame) set the number of
    observations, and a length error names every argument that differs
    from it. In the formula method, a factor in
    \code{cbind(time, status)} is an error, since \code{cbind} would use
    its codes rather than its levels. The caller's objects are never
    modified.

    Errors are conditions of class \code{"quolvin64_error"} whose field
    \code{argument} names the argument at fault. An error about one row
    also has class \code{"quolvin64_bad_row"} and the row in its field
    \code{row} (its position, or for the formula method the data's row
    name); an error of length has class \code{"quolvin64_bad_length"};
    an argument that the function does not take has class
    \code{"quolvin64_unused_argument"}, with its name in \code{argument}
    (\code{"..."} when it was given without one). The methods of the fit
    (\code{predict}, \code{residuals}, \code{cox_survival} and the
    others) raise the same conditions.
  }
}
\value{
  An object of class \code{"cox_fit"}, a list with elements
  \item{coefficients}{named vector of coefficients, in the order of the
    covariate columns; \code{NA} for aliased ones.}
  \item{var}{named variance matrix of the coefficients: the generalized
    inverse of the information matrix at the returned coefficients, with
    zero rows and columns for aliased covariates.}
  \item{loglik}{log partial likelihood at \code{init} and at the returned
    coefficients.}
  \item{lr_test, wald_test, score_test}{the likelihood-ratio, Wald and score
    tests of the hypothesis that the coefficients equal \code{init}, each a
    vector \code{c(statistic, df, p_value)} with \code{df = rank}
    (\code{p_value} is \code{NA} when \code{df} is 0). The likelihood-ratio
    statistic is \code{2 * (loglik[2] - loglik[1])}; the Wald statistic is
    \eqn{b' V^{-1} b}{b' V^-1 b} over the estimated coefficients, with
    \eqn{b} the coefficients less \code{init}; the score statistic is
    \eqn{u' I^{-} u}{u' I^- u} with \eqn{u} the score and \eqn{I} the
    information at \code{init}.}
  \item{iter}{number of iterations used.}
  \item{converged}{\code{TRUE} if the convergence test was met; \code{FALSE}
    if it was not, or if \code{max_iter} was 0.}
  \item{rank}{number of estimated (not aliased) coefficients.}
  \item{aliased}{named logical vector, \code{TRUE} for each aliased
    covariate.}
  \item{infinite}{named logical vector, \code{TRUE} for each coefficient
    that may be infinite.}
  \item{flat}{\code{TRUE} when no event has another observation in its
    risk set, so that the partial likelihood does not depend on the
    coefficients.}
  \item{flag}{the fit's result code: the rank found by the last
    factorization of the information matrix, negative when that matrix was
    found not non-negative definite, or 1000 when the fit did not converge
    or converged right after a halved step.}
  \item{n}{number of rows used: after \code{subset} and \code{na.action},
    rows of weight zero included.}
  \item{nevent}{number of events of positive weight.}
  \item{means}{unweighted covariate means over the rows of positive weight, on which
    the fit centres the covariates.}
  \item{ties}{the tie method used, \code{"efron"} or \code{"breslow"}.}
  \item{init}{the starting coefficients.}
  \item{control}{the \code{\link{cox_control}} settings used.}
  \item{na.action}{(formula method, when rows were dropped) the
    \code{na.action} record of the dropped rows.}
  \item{terms, formula, xlevels, contrasts}{(formula method) the terms of
    the model (with the intercept that fixes the coding of factors), the
    formula, the levels of the factors and the contrasts used.}
  \item{x, y, weights, offset, stratum_code}{the covariate matrix, a
    two-column matrix of time and status, the weights, offsets and
    stratum numbers of the rows used, in the data's row order (rows of
    weight zero included), which the methods of
    \code{\link{predict.cox_fit}}, \code{\link{residuals.cox_fit}},
    \code{\link{cox_survival}} and the others use.}
  \item{strata, stratum_levels}{(stratified fits) the stratum of each row
    as a factor, and its levels.}
  \item{linear.predictors}{the linear predictor of each row, centred at
    \code{means}, with the offset.}
  \item{robust_var, n_cluster, naive_wald_test}{(robust fits) the robust
    variance, which \code{vcov} and \code{summary} then use, the number of
    clusters, and the Wald test from the model-based variance
    (\code{wald_test} uses the robust one).}
  \item{model}{(with \code{model = TRUE}) the model frame.}
  \item{call}{the matched call.}
}
\seealso{
  \code{\link{cox_control}} for the iteration settings;
  \code{\link{summary.cox_fit}} and the other methods;
  \code{\link{cox_screen}} to screen candidate covariates by
  likelihood-ratio statistics.
}
\examples{
## The Rossi recidivism data: time to re-arrest in weeks after release.
fit <- cox_fit(cbind(week, arrest) ~ fin + age + race + wexp + mar + paro +
                 prio, data = rossi)
fit
summary(fit)

## The same model from its covariate matrix.
x <- model.matrix(~ fin + age + prio, rossi)[, -1]
cox_fit(x, rossi$week, rossi$arrest)

## Breslow's handling of ties, and a separate baseline hazard for
## released prisoners with and without work experience.
cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi,
        strata = wexp, ties = "breslow")

## strata() in the formula, and robust standard errors.
cox_fit(cbind(week, arrest) ~ fin + age + prio + strata(wexp), data = rossi,
        robust = TRUE)

## The score test of the model at zero coefficients, without fitting.
cox_fit(x, rossi$week, rossi$arrest,
        control = cox_control(max_iter = 0))$score_test
}
\keyword{survival}
\keyword{models}
\keyword{regression}
