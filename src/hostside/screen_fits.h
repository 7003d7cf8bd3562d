// The screen's fits of one chunk of candidates that the compiled screen
// (coxfitc_) does not make by itself: the fits with estimates, and the fits
// of candidates with missing values on the subjects where each is observed.
//
// Every model is fitted through the module's entries exactly as the
// package's R code fits it: coxfitx_ from zero coefficients with at most 20
// iterations and the screen's tolerances, on fresh copies of the
// covariates, with zeroed outputs and work area; the statistics without
// estimates come from one coxfitc_ call per candidate. So the results are
// those of the R path, bit for bit.
//
// Subjects are in time order: time non-decreasing, status 0 (censored) or 1
// (event), n >= 1. Matrices are column-major with a column stride of n.
#ifndef QUOLVIN_HOSTSIDE_SCREEN_FITS_H
#define QUOLVIN_HOSTSIDE_SCREEN_FITS_H

#include <cstddef>

#include "module_entries.h"

namespace qvhost {

// Iteration limit and tolerances of the screen's fits (the single-precision
// values of 1e-9 and 1.818989e-12, widened to double).
constexpr int screen_max_iter = 20;
constexpr double screen_conv_eps = 9.999999717180685e-10;
constexpr double screen_chol_tol = 1.8189889698649875e-12;
// The fit result code of a fit that stopped without converging, or that
// converged right after a halved step.
constexpr int screen_not_converged = 1000;
// Statistics of at most this size are checked for an aliased candidate
// when the screen runs without estimates.
constexpr double screen_aliased_stat = 1e-8;

// Why a candidate has no statistic.
enum screen_reason : int {
  reason_none = 0,
  reason_no_events = 1,  // no events among the subjects observed
  reason_constant = 2,   // fewer than 2 distinct observed values
  reason_aliased = 3,    // singular information: no effect estimable
  reason_failed = 4      // the statistic is not a number
};

// Return codes of the chunk routines.
enum screen_status : int {
  screen_ok = 0,
  screen_no_scratch = 1  // coxfitc_ could not obtain its scratch arrays
};

// The chunk's subjects and base model.
//   n        subjects, >= 1
//   time     n times, non-decreasing
//   status   n status codes, 0 or 1
//   base     n x n_base base covariates (read only; may be null when
//            n_base is 0)
//   n_base   base covariates, >= 0, n_base + 1 <= 32767
//   added    true: each candidate is added to the base model; false: each
//            is fitted alone and base is not read
struct screen_setup {
  int n;
  const double *time;
  const int *status;
  const double *base;
  int n_base;
  bool added;
};

// Per-candidate outputs, k elements each (k the candidates of the call).
// Arrays of the estimates may be null when the call makes none.
//   stat      likelihood-ratio statistic; na where the candidate has none
//   coef      the candidate's coefficient
//   se        its standard error, the square root of its variance
//   iter      iterations of its fit (the limit when it did not converge)
//   conv      1 converged, 0 not
//   aliased   1 when its coefficient was dropped as aliased
//   n_used    subjects it was fitted on (missing-value routine only)
//   events    events among them (missing-value routine only)
//   reason    a screen_reason
//   freq      sum of the observed values / (2 x their number), summed in
//             long double as R's sum() does; null when not asked
struct screen_out {
  double *stat = nullptr;
  double *coef = nullptr;
  double *se = nullptr;
  int *iter = nullptr;
  int *conv = nullptr;
  int *aliased = nullptr;
  int *n_used = nullptr;
  int *events = nullptr;
  int *reason = nullptr;
  double *freq = nullptr;
  // The candidate's next Newton step at the returned point, (V u)[q - 1],
  // and the gain of the whole step, sum of u * (V u) summed in long double
  // as R's sum() does (V the variance matrix, u the score vector): what the
  // rule for a coefficient that may be infinite reads. Estimates only.
  double *step = nullptr;
  double *step_gain = nullptr;
};

// Doubles and ints of scratch that the routines below need for n subjects
// and n_base base covariates.
std::size_t screen_scratch_doubles(int n, int n_base);
std::size_t screen_scratch_ints(int n);

// screen_stats: the statistics of k complete candidates from one coxfitc_
// call, on the caller's candidate matrix itself (coxfitc_ never writes it).
//
//   m        the module's entries
//   s        subjects and base model; the base is copied first, since the
//            base fit centres its covariates in place
//   x        n x k candidate columns, finite
//   k        candidates, >= 1
//   na       the value each statistic is preset to: coxfitc_ leaves them
//            all untouched when it cannot obtain its scratch arrays
//   stat     out  k statistics
//   dwork    screen_scratch_doubles(n, n_base) doubles of scratch
void screen_stats(const module_entries &m, const screen_setup &s,
                  const double *x, int k, double na, double *stat,
                  double *dwork);

// screen_fit_estimates: the fits with estimates of k complete candidates.
//
//   m        the module's entries
//   s        subjects and base model
//   x        n x k candidate columns, finite
//   k        candidates, >= 0
//   out      stat, coef, se, iter, conv, aliased (k each) are written
//   dwork    screen_scratch_doubles(n, n_base) doubles of scratch
//
// In the added mode the base model is fitted first (its log likelihood is
// the reference of every statistic), then each candidate in column order
// with the base block as the previous fit left it centred, as the compiled
// screen carries it. A fit that ends at the limit with result code 1000 is
// fitted again with one more iteration to tell a fit that ran out of
// iterations from one that converged in its last. stat is 2 (gain in log
// likelihood), the difference formed first; aliased is the candidate's
// variance being exactly 0. Nothing is replaced: a NaN statistic stays.
void screen_fit_estimates(const module_entries &m, const screen_setup &s,
                          const double *x, int k, const screen_out &out,
                          double *dwork);

// screen_fit_missing: the fits of k candidates with missing values, each on
// the subjects where it is observed (the base model refitted on them).
//
//   m          the module's entries
//   s          subjects and base model of the whole chunk
//   x          column-major candidate matrix with n rows; NaN marks a
//              missing value, every other value is finite
//   cols       k zero-based column indices of x: the candidates, whose
//              outputs go to elements 0 to k - 1
//   k          candidates, >= 0
//   estimates  true: coef, se, iter and conv too, from fits as in
//              screen_fit_estimates; false: the statistic of coxfitc_,
//              with aliased settled for statistics of at most 1e-8 in size
//              or NaN by fits on the freshly fitted base
//   na         the double written for "no value" (R's NA)
//   out        every array but the estimates' when !estimates; the
//              missing values' frequency when freq is not null
//   dwork      screen_scratch_doubles(n, n_base) doubles of scratch
//   iwork      screen_scratch_ints(n) ints of scratch
//
// With estimates the statistic, estimates, aliased flag (the variance
// exactly 0), step and step_gain are written as the fits give them, and
// the reasons aliased and failed are left to the caller, whose rule for a
// coefficient that may be infinite decides between them.
// A candidate with no events among its subjects, or with fewer than 2
// observed values or all of them equal, is not fitted: its reason is set
// and its statistic and estimates are left as they were (the caller fills
// them with its missing-value codes first). An aliased candidate gets the
// reason aliased and a NaN statistic the reason failed; both keep na as
// statistic, coefficient and standard error. Returns screen_no_scratch (with
// the outputs of later candidates unwritten) when coxfitc_ could not obtain
// its scratch arrays, screen_ok otherwise.
int screen_fit_missing(const module_entries &m, const screen_setup &s,
                       const double *x, const int *cols, int k, bool estimates,
                       double na, const screen_out &out, double *dwork,
                       int *iwork);

}  // namespace qvhost

#endif
