\name{cox_screen}
\alias{cox_screen}
\alias{print.cox_screen}
\alias{summary.cox_screen}
\alias{print.summary.cox_screen}
\alias{as.data.frame.cox_screen}
\alias{plot.cox_screen}
\alias{format.cox_screen}
\alias{[.cox_screen}
\title{Likelihood-Ratio Screen of Candidate Covariates in Cox Models}
\description{
  Fits one Cox proportional-hazards model per candidate covariate, with the
  candidate alone or added to a fixed set of base covariates, and returns
  its likelihood-ratio statistic with a p-value and a multiplicity-adjusted
  p-value and, by default, its effect estimate: the log hazard ratio with
  its standard error, hazard ratio, Wald confidence interval and Wald
  p-value. Built for genome- and omics-wide screens: the candidates are read
  and fitted in chunks of columns from an in-memory matrix, any matrix-like
  object (\code{big.matrix}, \code{DelayedArray}, a PLINK file opened by
  \code{plink_bed}), or a reader function; serially, in forked workers, on
  a cluster of the \pkg{parallel} package or through any \pkg{future}
  plan.
}
\usage{
cox_screen(candidates, time, status, base = NULL,
           mode = if (is.null(base)) "alone" else "added",
           cores = 1L, cl = NULL, chunk_size = NULL,
           progress = interactive(), p_adjust = "BH",
           estimates = TRUE, conf_level = 0.95,
           missing = c("omit", "mean", "na"), ids = NULL,
           n_candidates = NULL, names = NULL, out_file = NULL,
           entry = NULL, strata = NULL,
           test = c("lr", "score"), refine = 1e-3, min_maf = NULL,
           min_mac = NULL, max_missing = NULL, min_info = NULL)

\method{print}{cox_screen}(x, n = 10L, digits = 4L, \dots)
\method{summary}{cox_screen}(object, alpha = 0.05, \dots)
\method{print}{summary.cox_screen}(x, max_names = 10L, digits = 4L, \dots)
\method{as.data.frame}{cox_screen}(x, row.names = NULL, optional = FALSE, \dots)
\method{format}{cox_screen}(x, digits = 4L, \dots)
\method{[}{cox_screen}(x, \dots)
\method{plot}{cox_screen}(x, type = c("manhattan", "qq"), alpha = 0.05,
     genome_wide = 5e-8, \dots)
}
\arguments{
  \item{candidates}{the candidate covariates, one column per candidate and
    one row per subject: a numeric, integer or logical matrix, or a data
    frame of numeric (or logical) columns (a vector is one candidate); any
    object with \code{dim()} and column-block \code{[} such as a
    \code{bigmemory::big.matrix}, a \code{DelayedArray} or
    \code{HDF5Array}; or a function \code{function(cols)} that returns
    those columns as a matrix, with \code{n_candidates} beside it (see
    Details for what travels with it to other processes).
    Candidates are named by the column names, by \code{names}, or
    \code{"V1"}, \code{"V2"}, \dots. Factors are not accepted: expand them
    first, for example with \code{\link{model.matrix}}.}
  \item{time}{numeric vector of follow-up times, one per subject, all
    finite. Without \code{ids} the rows of \code{candidates} are the
    subjects and set their number; with \code{ids}, \code{time} does.}
  \item{status}{event indicator: 1 (or \code{TRUE}) for an event, 0 (or
    \code{FALSE}) for a censored time.}
  \item{base}{\code{NULL}, or the base covariates as a numeric matrix, data
    frame or vector with one row per observation, all finite. Factor and
    character columns of a data frame are expanded as
    \code{\link{model.matrix}} expands them (treatment contrasts, without
    the intercept). Used in mode \code{"added"}; ignored with a warning in
    mode \code{"alone"}.}
  \item{mode}{\code{"alone"}: each candidate is the only covariate of its
    model; \code{"added"}: each candidate is added to the base covariates.
    The default is \code{"added"} when \code{base} is given.}
  \item{cores}{number of forked worker processes (a whole number, at least
    1), capped with a message at the number of chunks and at
    \code{parallelly::availableCores()}. On Windows, which cannot fork, the
    screen runs serially with a warning.}
  \item{cl}{\code{NULL}, or a cluster made by the \pkg{parallel} package,
    for example by \code{\link[parallel]{makePSOCKcluster}}; each worker
    must have \pkg{quolvin64} installed. Takes precedence over
    \code{cores}.}
  \item{chunk_size}{\code{NULL}, or the number of candidate columns in one
    chunk (a whole number, at least 1). See Details for the default.}
  \item{progress}{\code{TRUE} reports progress through \pkg{progressr}
    as chunks finish: a text bar unless the user's \pkg{progressr} handlers
    say otherwise. \code{FALSE} signals no progress at all.}
  \item{p_adjust}{adjustment method for multiple testing, one of
    \code{\link{p.adjust.methods}}.}
  \item{estimates}{\code{TRUE} adds the effect estimates of each
    candidate's fit; \code{FALSE} returns the statistics alone, from the
    compiled screen.}
  \item{conf_level}{level of the Wald confidence interval of the hazard
    ratio.}
  \item{missing}{\code{"omit"}: a candidate with missing values is fitted
    on the subjects where it is observed, and in mode \code{"added"} the
    base model is refitted on the same subjects; \code{"mean"}: its missing
    values are replaced by the mean of its observed values (twice the
    allele frequency for dosages, as plink2 and mixed-model GWAS tools
    do), and it is fitted on every subject with the complete candidates,
    column \code{n_imputed} counting the values replaced; \code{"na"}:
    such a candidate gets no statistic.}
  \item{ids}{\code{NULL}; or the identifiers of the subjects, one per
    element of \code{time}, matched to the row identifiers of the
    candidate source (its row names, or the individual ids of a PLINK
    file); or, where the same individual id occurs in two families, a
    data frame (or matrix) of two columns, the family and the individual
    id of each subject (named \code{fid} and \code{iid}, or in that
    order), matched to the family and individual ids of a PLINK
    \code{.fam} file pair by pair. Every subject must be found among them;
    rows of the source that are not subjects are left out.}
  \item{n_candidates}{the number of candidates when \code{candidates} is a
    function.}
  \item{names}{\code{NULL}, or the names of the candidates.}
  \item{min_maf, min_mac, max_missing, min_info}{\code{NULL} (no filter),
    or filters of dosage candidates, each a single number: the least
    minor-allele frequency (0 to 0.5), the least minor-allele count, the
    largest share of subjects with a missing value (0 to 1), and the least
    info score of an imputed variant, for sources that give one (a BGEN
    file). A candidate passes at the threshold itself. See Details. Not
    available with \code{test = "score"}, and neither is
    \code{missing = "mean"}.}
  \item{out_file}{\code{NULL}, or a file to which the rows of the result
    are written as tab-separated text (gzip-compressed when the name ends
    in \code{.gz}), chunk by chunk as chunks finish and in candidate
    order. Numbers are written with 17 significant digits; a text field
    that holds a tab, a line break or a double quote is put in double
    quotes, with its quotes doubled, as \code{\link{read.delim}} reads it.
    The file has every column of the result but \code{p_adjusted}, which
    needs all the p-values, and always its header line, also when there
    are no candidates. While the screen runs the rows go to
    \code{"<out_file>.partial"}, which is renamed to \code{out_file} once
    every row is in it: a screen that fails or is interrupted leaves
    \code{out_file} as it was, and the partial file, with the rows of the
    chunks finished before, beside it (an error names it).}
  \item{entry}{\code{NULL}, or the entry time of each subject, finite and
    less than its \code{time}: the subject is at risk on
    \eqn{(entry, time]} only (delayed entry, left truncation), as in a
    \code{\link{cox_fit}} with \code{entry}.}
  \item{strata}{\code{NULL}, or the stratum of each subject (no missing
    values): each stratum has its own baseline hazard.}
  \item{test}{\code{"lr"} (the default) fits every candidate and reports
    its likelihood ratio; \code{"score"} computes every candidate's score
    statistic from one fit of the base model, with a saddlepoint p-value,
    and fits only the candidates whose score p-value is below
    \code{refine} (see \sQuote{Score screen}); it takes neither
    \code{strata} nor \code{entry}.}
  \item{refine}{with \code{test = "score"}, a number from 0 to 1: the
    candidates with \code{score_p < refine} are fitted exactly, as
    \code{test = "lr"} fits them. \code{refine = 0} fits none;
    \code{refine = 1} fits every candidate and gives the columns of
    \code{test = "lr"} bit for bit.}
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
    position along the genome, or by candidate index; \code{"qq"}: the
    observed against the expected \eqn{-\log_{10}}{-log10} p-values.}
  \item{genome_wide}{the p-value at which the Manhattan plot draws its
    genome-wide significance line, or \code{NULL} for none.}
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
    chi-squared distribution with 1 degree of freedom.

    The estimates come from the same fits: the candidate's coefficient
    (\code{coef}), its standard error from the inverse information
    (\code{se}), \code{hr = exp(coef)}, the Wald interval
    \code{exp(coef -/+ z * se)} with \code{z = qnorm(1 - (1 - conf_level) / 2)},
    and the Wald p-value. Their statistics are those of the compiled screen
    to the last bit: the fits are made in the same order, and in mode
    \code{"added"} each chunk starts with the base fit and every candidate
    fit sees the base covariates as the previous fit of the chunk left them
    centred. A fit that reached the iteration limit has
    \code{converged = FALSE}, and one warning counts those candidates.

    A candidate whose own coefficient cannot be estimated gets an \code{NA}
    statistic with a \code{reason}: a constant, a copy of a base covariate,
    or values so small that its information underflows to 0 (for instance
    values scaled by \eqn{10^{-310}}{1e-310}), which would otherwise give
    a statistic of exactly 0 without a word. Without estimates, the
    statistics closer to 0 than \eqn{10^{-8}}{1e-8} are checked by a fit of
    their own for such a candidate. One warning names these candidates.

    A coefficient may be infinite: when a candidate orders the events
    within their risk sets (every carrier of a rare variant censored, say)
    the partial likelihood rises towards a limit as the coefficient runs
    off, and the fit stops wherever its convergence test is met. Such
    candidates are found by the rule of \code{\link{cox_fit}} (see its
    \code{infinite} component) and keep their statistic, the likelihood
    ratio towards the limit, which is unreliable as a test, with a
    \code{reason} saying so; their \code{coef}, \code{se}, hazard ratio,
    interval and Wald p-value are \code{NA}, and one warning names them.
    The rule needs the fits' estimates, so a screen with
    \code{estimates = FALSE} does not look for them, nor does a screen
    with \code{entry} or \code{strata}.
  }
  \subsection{Sorting and chunking}{
    The subjects are put in increasing order of \code{time} by a stable
    sort, which keeps tied times in their given order, and each chunk of
    candidates is read with its rows in that order. The data given are not
    changed.

    The chunk plan depends only on the number of subjects \code{n}, the
    number of candidates and \code{chunk_size}, never on \code{cores},
    \code{cl}, the future plan or \code{progress}, so every backend gives
    the same bits. By default chunks hold at most \eqn{2^{22}}{2^22}
    doubles, and there are about 128 of them (so that workers get even
    shares) unless a chunk would then hold fewer than
    \eqn{2^{16}}{2^16} doubles. In mode \code{"alone"} the statistics do
    not depend on the chunks at all; in mode \code{"added"} they depend on
    where the chunks start by the rounding error of the log partial
    likelihoods, typically below \eqn{10^{-11}}{1e-11}.
  }
  \subsection{Parallel runs}{
    With \code{cores > 1} the screen makes a fork cluster of that many
    workers, which read their chunks from the memory they share with the
    session. With \code{cl} the chunks go to the cluster's workers, which
    may run on other machines: sources that can travel (a file-backed
    \code{big.matrix}, a \code{DelayedArray}, a PLINK file, a reader
    function) are read by the worker itself; an in-memory matrix is sent
    chunk by chunk. Otherwise, when the user has set a \pkg{future} plan
    with more than one worker (\code{future::plan(multisession)},
    \code{cluster}, \code{future.batchtools}, \dots), the chunks run as
    futures of that plan; the package never sets a plan itself. Each
    future carries only its own candidates (the block of its chunk, or a
    file source's absolute path and the chunk's columns) and the subjects'
    times, status and base covariates. A future holds whole consecutive
    chunks, which leaves the results unchanged, and a worker gets its next
    future as soon as it is done; progress and \code{out_file} move future
    by future. Since every future costs some tens of milliseconds of
    messages, on plans whose workers stay up (multisession, cluster,
    multicore) each new future takes about one share per worker of the
    chunks left (large futures first, small ones at the end, about four
    per worker); on other plans (batch schedulers), where each future
    starts a session of its own, there are as many futures as the plan has
    workers, with equal shares. A screen that fails waits for its running
    futures and drops their results; an interrupted one collects those
    that are done.

    A reader function that runs in another process (with \code{cl} or a
    future plan) takes along the variables it uses, found as the
    \pkg{future} package finds globals (\code{globals::globalsOf}); when
    they weigh more than 16 MB, the reader runs in this session and its
    blocks are sent instead. Paths of file-backed sources are made
    absolute, so workers with another working directory find them.
    Warnings raised while a chunk is read or screened (by a reader
    function, say) reach the caller once per distinct message, whatever
    the backend; other output of the workers is dropped.

    Each job sent to a cluster carries a tag naming its screen and its
    chunk, and every result is checked against it on arrival. When a
    worker's chunk fails, the screen waits for the chunks still running on
    the other workers and drops their results before it stops, so the
    cluster is in step for its next call. An interrupted screen leaves the
    chunks that were running behind: the next \code{cox_screen} on that
    cluster discards their results (other calls on the cluster, such as
    \code{parallel::clusterEvalQ}, would read them first, so run a screen
    or make a new cluster after an interrupt). If the interrupt cut a
    message to or from a worker in half, the next screen refuses the
    cluster at once with an error asking for a new one. A worker that died
    or a connection that broke stops the screen with an error asking for
    a new cluster; \code{makePSOCKcluster(timeout = )} bounds the wait for
    a worker whose host drops off the network.
  }
  \subsection{Missing values and failures}{
    With \code{missing = "omit"} a candidate with \code{NA} or
    \code{NaN} values is fitted on its observed subjects, and its \code{n}
    and \code{events} say so; a candidate left with no events or fewer
    than 2 distinct values gets \code{NA} and a \code{reason}. With
    \code{missing = "mean"} a candidate that is never observed gets
    \code{NA} with reason \code{"missing values"}. An infinite
    candidate value always gives \code{NA}. Missing or infinite values in
    \code{time}, \code{status} or \code{base} are errors, and so is a
    screen without events or with a single subject. A base model that
    cannot be fitted gives a warning that says why, and every statistic is
    \code{NA}. A candidate whose fit failed numerically also gets
    \code{NA}, with one warning. \code{p.adjust} counts only the
    candidates with a statistic. If the compiled screen cannot obtain its
    scratch storage, \code{cox_screen} stops with an error saying it ran
    out of memory.

    With no candidate columns the result is an empty screen (no rows).
  }
  \subsection{Dosages and filters}{
    For a source of allele dosages (a PLINK file, a selection of one by
    \code{\link{select_variants}}) each candidate has, among the
    subjects of the screen (after \code{ids} has matched them): \code{freq},
    the frequency of the counted allele among its observed subjects,
    \code{mac}, the count of the rarer allele among them, and
    \code{missing_rate}, the share of the subjects whose value is
    missing; they are those of plink2's \code{--freq} and
    \code{--missing} on the same samples. A candidate that fails a filter
    is not fitted: it keeps its row, its counts, \code{NA} for
    \code{statistic}, \code{n} and \code{events}, and the reason of the
    first filter it fails, in the order \code{max_missing},
    \code{min_info}, \code{min_maf}, \code{min_mac}, such as
    \code{"filtered: maf < 0.01"} or \code{"filtered: missing rate >
    0.05"}. A candidate without a frequency (never observed) fails
    \code{min_maf} and \code{min_mac}, and one without an info score
    fails \code{min_info}. Filtered candidates raise no warning and do not
    count in \code{p.adjust}.
  }
  \subsection{The plot}{
    The default plot shows \eqn{-\log_{10} p}{-log10 p} of each candidate
    against its position along the genome when the result has \code{chr}
    and \code{pos} columns, and against its index otherwise; hits, the candidates with adjusted p-value at most
    \code{alpha}, are drawn in red. When there are hits, a dashed
    horizontal line marks the largest raw p-value among them: for
    \code{p_adjust = "BH"} this is the largest raw p-value whose
    Benjamini-Hochberg adjusted p-value is at most \code{alpha}, so the
    hits are exactly the points on or above the line. No line is drawn when
    there is no hit. A solid blue line marks \code{genome_wide}, by
    default the genome-wide significance level \eqn{5 \times
    10^{-8}}{5e-8}. The heights are the \code{log10_p} column, which is
    computed on the log scale, so p-values that underflow to 0 are drawn
    at their height. \code{type = "qq"} plots the observed
    \eqn{-\log_{10} p}{-log10 p} values, sorted, against those expected of
    as many p-values under the null hypothesis,
    \eqn{-\log_{10}}{-log10} of \code{ppoints(m)} for the \eqn{m}{m}
    candidates with a statistic, with the identity line, the pointwise 95\%
    band of the uniform order statistics (the \eqn{k}{k}-th smallest of
    \eqn{m}{m} p-values follows a Beta(\eqn{k}{k}, \eqn{m - k + 1}{m - k +
    1}) distribution) and the genomic inflation factor
    \eqn{\lambda}{lambda}, the median statistic over the median of the
    chi-squared distribution with 1 degree of freedom.
  }
}
\section{Score screen}{
  With \code{test = "score"} the base model is fitted once (in mode
  \code{"alone"} the statistic is taken at \eqn{\beta = 0}). At its fit,
  with Efron's handling of ties and on the subjects where the candidate
  \eqn{g} is observed,
  \itemize{
    \item \eqn{U = \sum_i g_i \hat M_i}{U = sum_i g_i M_i}, with
      \eqn{\hat M}{M} the base model's martingale residuals (Efron
      increments, as \code{residuals(fit, "martingale")} defines them):
      the candidate's component of the score at
      \eqn{(\hat\beta_{base}, 0)}{(beta_base, 0)};
    \item \eqn{I_{eff} = I_{gg} - I_{gZ} I_{ZZ}^{-1} I_{Zg}}{I_eff =
      I_gg - I_gZ I_ZZ^-1 I_Zg}, the candidate's information at
      \eqn{(\hat\beta_{base}, 0)}{(beta_base, 0)} after projecting out
      the base covariates \eqn{Z}, from the Efron risk-set sums;
    \item \code{score_z} \eqn{= U / \sqrt{I_{eff}}}{= U / sqrt(I_eff)}.
  }
  In mode \code{"alone"} \code{score_z}\eqn{^2} is the score test of the
  candidate alone at 0. The sums are cumulated over the risk sets once per
  candidate, from the base model's risks computed once per screen.

  \code{score_p} is \eqn{2\Phi(-|z|)} when \eqn{|z| \le 2}. Beyond, it is
  a saddlepoint (Lugannani-Rice) approximation: with \eqn{\hat M}{M}
  centred to mean 0, \eqn{K_0(t) = \log(n^{-1} \sum_j e^{t \hat M_j})}{K0(t)
  = log((1/n) sum_j exp(t M_j))}; \eqn{\tilde g}{g~} the candidate minus its
  least-squares projection on an intercept and the base covariates;
  \eqn{K(t) = \sum_i K_0(t \tilde g_i)}{K(t) = sum_i K0(t g~_i)} with its
  derivatives \eqn{K'}, \eqn{K''}; \eqn{s = |z| \sqrt{K''(0)}}; \eqn{\hat
  t} solving \eqn{K'(\hat t) = s}; \eqn{w = \mathrm{sign}(\hat t)\sqrt{2(\hat t
  s - K(\hat t))}}{w = sign(t) sqrt(2 (t s - K(t)))}, \eqn{v = \hat t
  \sqrt{K''(\hat t)}}{v = t sqrt(K''(t))}; \eqn{P(S > s) \approx 1 - \Phi(w) -
  \phi(w)(1/w - 1/v)}{P(S > s) ~ 1 - Phi(w) - phi(w) (1/w - 1/v)}. The lower
  tail is the same for \eqn{-\tilde g}{-g~}, and \code{score_p} is the
  sum of the two tails. A tail whose \eqn{s} lies beyond the largest value
  the score can take is 0. \eqn{K_0}{K0} and its derivatives are computed
  exactly on a grid of \eqn{t} from -20 to 20 in steps of 1/16 and read
  between the nodes by cubic Hermite interpolation, and computed exactly
  beyond the grid. A saddlepoint that cannot be found, a p-value outside
  (0, 1) or a variance that is not positive falls back to the normal
  p-value and says so in \code{reason}.

  Candidates with \code{score_p < refine} are then fitted exactly; their
  rows hold the likelihood ratio and the estimates, with \code{test}
  \code{"lr"}. The other rows have \code{test} \code{"score"},
  \code{statistic} \eqn{=} \code{score_z}\eqn{^2}, \code{p_value}
  \eqn{=} \code{score_p}, no estimates and the reason \dQuote{not refined:
  score p-value above refine}. A refined row has the bits of
  \code{test = "lr"}: added to base covariates, it is fitted with the base
  block as the fits before it in its chunk would have left it. The genomic inflation factor of \code{print},
  \code{summary} and the QQ plot is computed from \code{score_z}\eqn{^2}
  over all candidates, and both say how many candidates were refined; the
  plots show each row's p-value.
}
\value{
  \code{cox_screen} returns a data frame of class
  \code{c("cox_screen", "data.frame")} with one row per candidate, in the
  order of the columns of \code{candidates}:
  \item{candidate}{the candidate's name (character).}
  \item{chr, pos, a1, a2}{the chromosome, position and alleles, when the
    source has them (a PLINK file).}
  \item{statistic}{the likelihood-ratio statistic.}
  \item{p_value}{\code{pchisq(statistic, 1, lower.tail = FALSE)}.}
  \item{p_adjusted}{\code{p.adjust(p_value, method = p_adjust)}.}
  \item{log10_p}{\eqn{-\log_{10}}{-log10} of the p-value (positive, as
    the \code{LOG10_P} of other GWAS tools), from
    \code{pchisq(statistic, 1, lower.tail = FALSE, log.p = TRUE)}: it keeps
    its value for p-values below \eqn{10^{-308}}{1e-308}, whose
    \code{p_value} is 0.}
  \item{coef, se, hr, hr_lower, hr_upper, wald_p}{the estimates (with
    \code{estimates = TRUE}).}
  \item{n, events}{the subjects and events the candidate's fit used.}
  \item{iterations, converged}{the iterations of the fit and whether it
    converged (with \code{estimates = TRUE}).}
  \item{freq, mac, missing_rate}{the frequency of the counted allele (a1
    of a PLINK file) among the subjects observed, the minor-allele count
    and the share of subjects with a missing value, when the source holds
    allele dosages.}
  \item{n_imputed}{with \code{missing = "mean"}, the number of values
    replaced by the mean.}
  \item{reason}{why a candidate has no statistic, or why its statistic is
    unreliable and its estimates \code{NA} (a coefficient that may be
    infinite); \code{NA} otherwise.}
  \item{test, score_z, score_p}{with \code{test = "score"}: which test
    \code{statistic} and \code{p_value} hold (\code{"lr"} or
    \code{"score"}), the score statistic and its p-value.}
  and the attributes \code{"mode"}, \code{"n_obs"} (number of
  subjects), \code{"n_events"}, \code{"base"} (names of the base
  covariates, \code{NULL} in mode \code{"alone"}), \code{"p_adjust"},
  \code{"conf_level"}, \code{"lambda"} and \code{"lambda_n"}: the
  genomic inflation factor of all the candidates and their number (from
  \code{score_z}\eqn{^2} in a score screen), \code{"test"}, and with
  \code{test = "score"} \code{"refine"}; for a source of allele dosages
  also \code{"counted"}, the annotation column (\code{"a1"} for a PLINK
  file) of the allele whose copies the dosages count: \code{coef} and
  \code{hr} are per copy of that allele and \code{freq} is its frequency,
  and \code{print} says so under the table.

  \code{print} prints a header with the mode, the numbers of observations,
  events and candidates, the genomic inflation factor, and the \code{n}
  candidates with the smallest p-values (with their chromosome, position
  and alleles when the source has them, hazard ratios and intervals
  when present); it returns \code{x} invisibly. \code{format} gives the
  columns that \code{print} shows, formatted. A subset of a result keeps
  its class while it has the \code{candidate} and \code{statistic}
  columns, and is a plain data frame otherwise; its \code{print} and
  \code{summary} report the inflation factor of the whole screen, which
  the rows of a subset such as \code{head(x)} do not estimate. \code{summary} returns an object
  of class \code{"summary.cox_screen"} with the numbers of candidates, of
  \code{NA} statistics and of hits at adjusted p-value \code{<= alpha},
  the names of the hits (strongest first), the reasons for missing
  statistics, the number of fits that did not converge, the genomic
  inflation factor and the quartiles of the statistics and hazard ratios; its print method shows the names when there are at most
  \code{max_names}. \code{as.data.frame} returns a plain data frame of the
  columns, without the class and the attributes. \code{plot} draws the
  plot and returns \code{x} invisibly.
}
\seealso{
  \code{\link{cox_fit}} for single models with all controls;
  \code{\link{plink_bed}} and \code{\link{select_variants}} for genotype
  sources; \code{\link{write_sumstats}} for METAL and LocusZoom;
  \code{\link{p.adjust}}; \code{\link[parallel]{makePSOCKcluster}}.
}
\examples{
X <- model.matrix(~ fin + age + race + wexp + mar + paro + prio + educ,
                  data = rossi)[, -1]

## each covariate alone
alone <- cox_screen(X, rossi$week, rossi$arrest, progress = FALSE)
alone
summary(alone)

## scores for all, likelihood ratios where the score p-value is below 0.05
scored <- cox_screen(X, rossi$week, rossi$arrest, progress = FALSE,
                     test = "score", refine = 0.05)
scored[, c("candidate", "test", "statistic", "p_value", "score_z")]

## each of the others added to age and prio
base <- X[, c("age", "prio")]
added <- cox_screen(X[, !colnames(X) \%in\% colnames(base)],
                    rossi$week, rossi$arrest, base = base,
                    progress = FALSE)
print(added, n = 3)
as.data.frame(added)

## a reader function: any source of columns (it takes X along to the
## workers of a cluster or a future plan)
reader <- function(cols) X[, cols, drop = FALSE]
cox_screen(reader, rossi$week, rossi$arrest, n_candidates = ncol(X),
           names = colnames(X), estimates = FALSE, progress = FALSE)

## Manhattan-style and QQ plots
plot(alone)
plot(alone, type = "qq")
}
\keyword{survival}
\keyword{regression}
