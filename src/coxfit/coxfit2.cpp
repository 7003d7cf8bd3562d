// Cox proportional-hazards fit: Newton-Raphson with step-halving.
//
// coxfit2_(max_iter, n_obs, n_var, times, status, covariates, offsets,
//          weights, strata, means, beta, score, var_matrix, loglik, flag,
//          work, conv_eps, chol_tol, score_test)
//
//   max_iter    in/out  iteration limit; set to the iterations used when the
//                       fit converges, left alone otherwise
//   n_obs       in      observations, at least 1
//   n_var       in      covariates, 0 to 32767
//   times       in      n_obs times, non-decreasing within each stratum
//   status      in      n_obs: 1 event, 0 censored
//   covariates  in/out  n_obs x n_var column-major; centred in place
//   offsets     in      n_obs offsets of the linear predictor
//   weights     in      n_obs case weights
//   strata      in/out  n_obs flags, 1 at the last index of each stratum;
//                       element n_obs-1 is set to 1
//   means       out     n_var unweighted covariate means
//   beta        in/out  n_var starting coefficients in, final ones out
//   score       out     n_var score vector (Newton-step scratch meanwhile)
//   var_matrix  out     n_var x n_var: the information during the fit, its
//                       full symmetric generalized inverse on return
//   loglik      out     [0] at the starting, [1] at the returned coefficients
//   flag        out     fit result code: the rank code of the last
//                       factorization, or 1000 when the fit stops without
//                       converging or converges right after a halved step
//   work        scratch 2*n_var^2 + 3*n_var + 2*n_obs reals, never read
//                       before written
//   conv_eps    in      relative convergence tolerance on the log likelihood
//   chol_tol    in      pivot tolerance of every factorization
//   score_test  in/out  in: tie method (0 Breslow, 1 Efron); out: the score
//                       test statistic at the starting coefficients
//
// The fit ends through one of three exits, each of which inverts the last
// factorization and mirrors it into a full symmetric matrix:
//   zero limit (max_iter 0): beta and loglik[1] stay at the start;
//   converged: the point of the iteration that met the test;
//   not converged (limit reached, or a negative limit): the last point
//   evaluated, with flag 1000 and max_iter unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coxfit_internal.h"
#include "exp_memo.h"
#include "quolvin64.h"

namespace {

// Offsets of the work-area slots, in reals, formed in 64-bit arithmetic.
struct work_layout {
  std::ptrdiff_t risk_xx, death_xx, risk_x, trial_beta, death_x, tie_count,
      tie_weight;
};

work_layout layout_of(int n_obs, int n_var) {
  const std::ptrdiff_t p = n_var;
  const std::ptrdiff_t p2 = p * p;
  work_layout w;
  w.risk_xx = 0;
  w.death_xx = p2;
  w.risk_x = 2 * p2;
  w.trial_beta = 2 * p2 + p;
  w.death_x = 2 * p2 + 2 * p;
  w.tie_count = 2 * p2 + 3 * p;
  w.tie_weight = 2 * p2 + 3 * p + n_obs;
  return w;
}

// Invert the factor held in info and copy the upper triangle onto the lower
// one, so that the caller's matrix is the full symmetric inverse.
void finish_inverse(rowmat info, int n_var) {
  chinv2(info, n_var);
  for (int i = 1; i < n_var; i++)
    for (int j = 0; j < i; j++) info[i][j] = info[j][i];
}

constexpr int not_converged_code = 1000;

// Bit tests, written as integer ORs so that the loops run many values
// side by side. A value is Inf or NaN when its exponent field is all ones,
// and only then does adding 1 to that field carry into the top bit; an
// offset is +0 when all its bits are 0.
constexpr std::uint64_t exponent_field = 0x7ff0000000000000u;
constexpr std::uint64_t exponent_one = 0x0010000000000000u;

std::uint64_t bits_of(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// Centres each of the n_var columns of x (n_obs values each) on its
// unweighted mean: the column summed from 0 in ascending order, the sum
// divided by n_obs, the quotient stored in means[j] and subtracted from
// every value. Returns whether every centred value is finite, which the
// subtraction loop finds on the way. The sums of up to four columns run
// side by side, each its own chain of additions in its column's order.
bool centre_columns(double *x, int n_obs, int n_var, double *means) {
  const std::ptrdiff_t n = n_obs;
  std::uint64_t carry = 0;
  for (int j0 = 0; j0 < n_var; j0 += 4) {
    const int count = n_var - j0 < 4 ? n_var - j0 : 4;
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    if (count == 4) {
      const double *const c0 = x + j0 * n, *const c1 = c0 + n,
                          *const c2 = c1 + n, *const c3 = c2 + n;
      for (std::ptrdiff_t i = 0; i < n; i++) {
        sum[0] += c0[i];
        sum[1] += c1[i];
        sum[2] += c2[i];
        sum[3] += c3[i];
      }
    } else {
      for (int k = 0; k < count; k++) {
        const double *const col = x + (j0 + k) * n;
        double s = 0.0;
        for (std::ptrdiff_t i = 0; i < n; i++) s += col[i];
        sum[k] = s;
      }
    }
    for (int k = 0; k < count; k++) {
      double *const col = x + (j0 + k) * n;
      const double mean = sum[k] / n_obs;
      means[j0 + k] = mean;
      for (std::ptrdiff_t i = 0; i < n; i++) {
        const double v = col[i] - mean;
        col[i] = v;
        carry |= (bits_of(v) & exponent_field) + exponent_one;
      }
    }
  }
  return (carry >> 63) == 0;
}

// Whether the n values of x take at most exp_memo::size distinct bit
// patterns. A continuous column shows its fifth pattern within its first
// values, where the scan stops.
bool few_values(const double *x, int n) {
  constexpr int size = quolvin::exp_memo::size;
  static_assert(size == 4, "the scan compares with four patterns");
  if (n <= 0) return true;
  // Every slot starts with the first pattern, so that the compares need no
  // count; a new pattern takes the next slot.
  std::uint64_t s0 = bits_of(x[0]), s1 = s0, s2 = s0, s3 = s0;
  int count = 1;
  for (int i = 1; i < n; i++) {
    const std::uint64_t u = bits_of(x[i]);
    if ((u == s0) | (u == s1) | (u == s2) | (u == s3)) continue;
    if (count == size) return false;
    (count == 1 ? s1 : count == 2 ? s2 : s3) = u;
    count++;
  }
  return true;
}

// Whether every one of the n_var coefficients is +0 or -0.
bool all_zero(const double *beta, int n_var) {
  for (int j = 0; j < n_var; j++)
    if (beta[j] != 0.0) return false;
  return true;
}

// Whether every one of n offsets is +0 (the bit pattern).
bool offsets_plus_zero(const double *offsets, int n) {
  std::uint64_t any = 0;
  for (int i = 0; i < n; i++) any |= bits_of(offsets[i]);
  return any == 0;
}

// What a fit knows about its passes at zero coefficients: whether its
// centred covariates are all finite (found while centring), and whether
// its offsets are all +0 (scanned at the first pass at zero coefficients,
// once, since they do not change during the fit).
struct zero_start {
  bool covariates_finite;
  bool offsets_scanned;
  bool offsets_zero;
};

// One likelihood pass at `at`: a model of one covariate has a sweep of its
// own, larger models run the pass chosen for this processor. The pass is
// told when every linear predictor is +0 (see pass_data::eta_zero): every
// coefficient a zero, every offset +0 and every centred value finite.
double evaluate(quolvin::pass_data &pass, const double *at, zero_start &zero,
                quolvin::zero_pass_state *screen, quolvin::pass_fn run_pass) {
  bool eta_zero = zero.covariates_finite && all_zero(at, pass.n_var);
  if (eta_zero && !zero.offsets_scanned) {
    zero.offsets_zero = offsets_plus_zero(pass.offsets, pass.n_obs);
    zero.offsets_scanned = true;
  }
  pass.eta_zero = eta_zero && zero.offsets_zero;
  if (pass.n_var == 1) return quolvin::one_covariate_pass(pass, at, screen);
  return run_pass(pass, at);
}

}  // namespace

extern "C" void coxfit2_(int *max_iter, int *n_obs, int *n_var,
                         double *times, int *status, double *covariates,
                         double *offsets, double *weights, int *strata,
                         double *means, double *beta, double *score,
                         double *var_matrix, double *loglik, int *flag,
                         double *work, double *conv_eps, double *chol_tol,
                         double *score_test) {
  quolvin::fit_cox(max_iter, n_obs, n_var, times, status, covariates, offsets,
                   weights, strata, means, beta, score, var_matrix, loglik,
                   flag, work, conv_eps, chol_tol, score_test, nullptr);
}

void quolvin::fit_cox(int *max_iter, int *n_obs, int *n_var, double *times,
                      int *status, double *covariates, double *offsets,
                      double *weights, int *strata, double *means,
                      double *beta, double *score, double *var_matrix,
                      double *loglik, int *flag, double *work,
                      double *conv_eps, double *chol_tol, double *score_test,
                      zero_pass_state *screen) {
  const int limit = *max_iter;
  const int nobs = *n_obs;
  const int nvar = *n_var;
  const double eps = *conv_eps;
  const double toler = *chol_tol;
  const double tie_method = *score_test;

  const work_layout slot = layout_of(nobs, nvar);

  const rowmat x = dmatrix(covariates, nobs, nvar);
  const rowmat info = dmatrix(var_matrix, nvar, nvar);
  const rowmat risk_xx = dmatrix(work + slot.risk_xx, nvar, nvar);
  const rowmat death_xx = dmatrix(work + slot.death_xx, nvar, nvar);
  double *const step = work + slot.risk_x;  // risk_x; the first Newton step
  double *const trial_beta = work + slot.trial_beta;
  double *const tie_count = work + slot.tie_count;
  double *const tie_weight = work + slot.tie_weight;

  if (!screen || !screen->have_tie_groups)
    quolvin::scan_tie_groups(nobs, times, status, weights, strata, tie_count,
                             tie_weight);
  if (screen) screen->have_tie_groups = true;

  // Centre each covariate on its unweighted mean over all observations.
  zero_start zero = {centre_columns(covariates, nobs, nvar, means), false,
                     false};
  strata[nobs - 1] = 1;

  quolvin::pass_data pass = {
      nobs,   nvar,     x,          offsets, weights,
      status, strata,   tie_count,  tie_weight,
      tie_method,       work + slot.risk_x, risk_xx,
      work + slot.death_x, death_xx, score,  info};

  // A single covariate of a few values (a dosage, an indicator) has as
  // many linear predictors per pass when the offsets do not vary.
  if (nvar == 1) pass.few_values = few_values(covariates, nobs);

  const quolvin::pass_fn run_pass = quolvin::select_pass(nvar);

  // Starting point, score test u' inv(I) u, and the first Newton step.
  loglik[1] = evaluate(pass, beta, zero, screen, run_pass);
  loglik[0] = loglik[1];
  for (int i = 0; i < nvar; i++) step[i] = score[i];
  *flag = cholesky2(info, nvar, toler);
  chsolve2(info, nvar, step);
  double test = 0.0;
  for (int i = 0; i < nvar; i++) test += score[i] * step[i];
  *score_test = test;
  for (int i = 0; i < nvar; i++) trial_beta[i] = beta[i] + step[i];

  if (limit == 0) {
    finish_inverse(info, nvar);
    return;
  }

  // beta and loglik[1] hold the best point accepted so far; trial_beta and
  // trial_loglik the point being evaluated.
  bool halving = false;
  double trial_loglik = 0.0;
  for (std::int64_t iter = 1;; iter++) {
    if (iter > limit) break;  // only a negative limit gets here

    trial_loglik = evaluate(pass, trial_beta, zero, screen, run_pass);
    *flag = cholesky2(info, nvar, toler);

    // A NaN quotient (0/0 when there are no events) never meets the test.
    if (eps >= std::fabs(1.0 - loglik[1] / trial_loglik)) {
      for (int i = 0; i < nvar; i++) beta[i] = trial_beta[i];
      loglik[1] = trial_loglik;
      if (halving) *flag = not_converged_code;
      *max_iter = static_cast<int>(iter);
      finish_inverse(info, nvar);
      return;
    }
    if (iter == limit) break;

    // Worse, or a NaN trial after a finite accepted point (a step so long
    // that the risks overflowed): halve the step back towards the accepted
    // point.
    if (loglik[1] > trial_loglik ||
        (std::isnan(trial_loglik) && std::isfinite(loglik[1]))) {
      halving = true;
      for (int i = 0; i < nvar; i++)
        trial_beta[i] = (trial_beta[i] + beta[i]) * 0.5;
    } else {
      // Accept, and take the full Newton step inv(I) * score from here.
      halving = false;
      loglik[1] = trial_loglik;
      chsolve2(info, nvar, score);
      for (int i = 0; i < nvar; i++) {
        beta[i] = trial_beta[i];
        trial_beta[i] = trial_beta[i] + score[i];
      }
    }
  }

  // Not converged: return the last point evaluated.
  for (int i = 0; i < nvar; i++) beta[i] = trial_beta[i];
  loglik[1] = trial_loglik;
  *flag = not_converged_code;
  finish_inverse(info, nvar);
}
