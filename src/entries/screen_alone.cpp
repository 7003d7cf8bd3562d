// The screen of candidates alone (coxfitc_ with mode 1), four fits to a
// sweep.
//
// Every fit of this screen has one covariate, zero offsets, unit weights,
// one stratum, Efron's ties, the same times and status, zero starting
// coefficients, 20 iterations and the two fixed tolerances. Such a fit,
// run through coxfitx_, is the Newton iteration of coxfit2_ over passes of
// likelihood_pass; lane_pass runs the passes of four such fits in one
// sweep, to the bit, and this loop runs the iteration of each lane with
// the same operations as the driver (fit_cox in coxfit2.cpp), so every
// statistic has the bits of the candidate's own fit.
//
// What the screen does that a caller can see stays that of one coxfitx_
// fit per candidate, in candidate order:
//
// - each candidate, whichever way it is fitted, makes the heap requests of
//   coxfitx_ (offsets, strata and weights arrays of n_obs elements, each
//   made only when the one before it succeeded) and, when they succeed,
//   the four row-pointer requests of its fit, and releases the arrays; a
//   failed request gives the candidate a NaN statistic and no fit, as in
//   coxfitx_. The requests of a fitted lane are made when its candidate
//   enters the lane, so the order of requests is the candidates' order;
// - the work area ends as the last candidate's fit leaves it: that fit
//   always runs through coxfitx_'s own code, after every other fit has
//   entered a lane or run;
// - a lane reads the tie groups that the first fit through coxfitx_'s code
//   scanned into the work area (zero_pass_state), and writes nothing there.
//
// The candidates that run through coxfitx_'s code instead of a lane: those
// before the first fit that scanned the tie groups, the last one, and those
// with a centred value that is not finite (Inf or NaN in the column, or a
// sum that overflows), whose passes at 0 cannot share the log likelihood.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "default_fit.h"
#include "quolvin64.h"
#include "scratch.h"

namespace quolvin {
namespace {

constexpr int screen_max_iter = 20;

double *conv_eps_arg() { return const_cast<double *>(&screen_conv_eps); }
double *chol_tol_arg() { return const_cast<double *>(&screen_chol_tol); }

std::uint64_t bits_of(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// What a lane needs to know of a candidate column before its fit: the mean
// the fit driver subtracts (the n values summed from 0 in ascending order,
// divided by n), whether every centred value is finite, and whether the
// column takes at most exp_memo::size distinct bit patterns (then so do its
// centred values and linear predictors).
struct column_facts {
  double mean;
  bool finite;
  bool few;
};

// The facts of up to four columns, found in one pass over them: the four
// sums are independent chains of additions, each in its own column's
// order. Every centred value is finite when every value and the mean are
// below 2^1023 in magnitude (their difference cannot then overflow);
// otherwise the centred values are tested one by one.
void facts_of(const double *const *cols, int count, int n, column_facts *out) {
  constexpr int k4 = 4;
  constexpr std::uint64_t magnitude = 0x7fffffffffffffffu;
  constexpr std::uint64_t below_2_1023 = 0x7fe0000000000000u;
  const double *c[k4];
  for (int k = 0; k < k4; k++) c[k] = cols[k < count ? k : 0];
  double sum[k4] = {0.0, 0.0, 0.0, 0.0};
  std::uint64_t largest[k4] = {0, 0, 0, 0};
  std::uint64_t seen[k4][4];
  int distinct[k4];
  for (int k = 0; k < k4; k++) {
    for (int s = 0; s < 4; s++) seen[k][s] = bits_of(c[k][0]);
    distinct[k] = 1;
  }
  for (int i = 0; i < n; i++)
    for (int k = 0; k < k4; k++) {
      const double v = c[k][i];
      sum[k] += v;
      const std::uint64_t u = bits_of(v);
      const std::uint64_t a = u & magnitude;
      largest[k] = a > largest[k] ? a : largest[k];
      if (distinct[k] > 4) continue;
      if ((u == seen[k][0]) | (u == seen[k][1]) | (u == seen[k][2]) |
          (u == seen[k][3]))
        continue;
      if (distinct[k] < 4) seen[k][distinct[k]] = u;
      distinct[k]++;
    }
  for (int k = 0; k < count; k++) {
    const double mean = sum[k] / n;
    bool finite = largest[k] < below_2_1023 &&
                  (bits_of(mean) & magnitude) < below_2_1023;
    if (!finite) {
      finite = true;
      for (int i = 0; i < n; i++) finite &= std::isfinite(c[k][i] - mean);
    }
    out[k] = {mean, finite, distinct[k] <= 4};
  }
}

// One candidate's fit in a lane: the state of fit_cox for one covariate.
struct lane_fit {
  bool active = false;
  int cand = 0;
  const double *x = nullptr;
  double mean = 0.0;
  bool few = false;
  bool started = false;  // the pass at the starting coefficient 0 is done
  double beta = 0.0, trial = 0.0;
  double loglik0 = 0.0, loglik1 = 0.0;
  int iter = 0;
  // The pass in the sweep under way takes its log likelihood from the
  // screen's value at 0 instead of forming it.
  bool shared_loglik = false;
};

}  // namespace

void screen_alone(int n_obs, int n_cand, double *times, int *status,
                  const double *candidates, double *work, double *lr_stats,
                  double *beta, double *column_buf, double *means,
                  double *score, double *var_matrix, vector_unit unit) {
  int nobs = n_obs;
  int n_var = 1;
  const std::ptrdiff_t n = nobs > 0 ? nobs : 0;
  const double eps = screen_conv_eps;
  const double toler = screen_chol_tol;
  const double unfitted = std::numeric_limits<double>::quiet_NaN();

  // The state shared by every fit of the screen (one_covariate_pass): the
  // log likelihood at 0 and the tie groups in the work area.
  zero_pass_state zero_pass = {false, 0.0, false};

  // A candidate through coxfitx_'s code, as coxfitc_ has always fitted it.
  auto fit_one = [&](int c) {
    const double *const cand = candidates + c * n;
    for (std::ptrdiff_t i = 0; i < n; i++) column_buf[i] = cand[i];
    beta[0] = 0.0;
    int iter_limit = screen_max_iter;
    int flag;
    double loglik[2] = {unfitted, unfitted};
    fit_default(&iter_limit, &nobs, &n_var, times, status, column_buf, means,
                beta, score, var_matrix, loglik, &flag, work, conv_eps_arg(),
                chol_tol_arg(), &zero_pass);
    lr_stats[c] = 2.0 * (loglik[1] - loglik[0]);
  };

  // The heap and row-pointer requests of a candidate's fit through
  // coxfitx_, made when the candidate enters a lane; whether they all
  // succeeded.
  auto requests_of_a_fit = [&]() {
    const std::int64_t m = n;
    void *const offsets = scratch_alloc(m, sizeof(double));
    void *const strata = offsets ? scratch_alloc(m, sizeof(int)) : nullptr;
    void *const weights = strata ? scratch_alloc(m, sizeof(double)) : nullptr;
    const bool obtained = weights != nullptr;
    if (obtained) {
      dmatrix(column_buf, nobs, 1);
      dmatrix(var_matrix, 1, 1);
      dmatrix(work, 1, 1);
      dmatrix(work + 1, 1, 1);
    }
    if (weights) std::free(weights);
    if (strata) std::free(strata);
    if (offsets) std::free(offsets);
    return obtained;
  };

  lane_fit lane[lane_count];
  int next = 0;
  column_facts facts[4];
  int facts_first = 0, facts_end = 0;  // the candidates facts describes
  for (;;) {
    // Candidates enter the free lanes in order; those that a lane does not
    // take are fitted as they come.
    for (int l = 0; l < lane_count && next < n_cand; l++) {
      while (!lane[l].active && next < n_cand) {
        const int c = next++;
        const double *const col = candidates + c * n;
        if (!zero_pass.have_tie_groups || c == n_cand - 1 || nobs < 1) {
          fit_one(c);
          continue;
        }
        // The facts of this candidate and the next ones (never the last,
        // which runs through coxfitx_'s code), four columns at a time.
        if (c >= facts_end) {
          const int count = std::min(4, n_cand - 1 - c);
          const double *cols[4];
          for (int k = 0; k < count; k++) cols[k] = candidates + (c + k) * n;
          facts_of(cols, count, nobs, facts);
          facts_first = c;
          facts_end = c + count;
        }
        const column_facts &fc = facts[c - facts_first];
        if (!fc.finite) {
          fit_one(c);
          continue;
        }
        if (!requests_of_a_fit()) {
          lr_stats[c] = 2.0 * (unfitted - unfitted);
          continue;
        }
        lane_fit &f = lane[l];
        f = lane_fit();
        f.active = true;
        f.cand = c;
        f.x = col;
        f.mean = fc.mean;
        f.few = fc.few;
      }
    }

    int first = -1;
    for (int l = lane_count - 1; l >= 0; l--)
      if (lane[l].active) first = l;
    if (first < 0) break;

    // One sweep: every active lane's next pass. A free lane runs a pass at
    // 0 over a column of the sweep whose values are finite, which costs one
    // exp and no log, and its results are not read.
    lane_pass_in in;
    in.n_obs = nobs;
    in.status = status;
    in.tie_count = work + 5;
    in.tie_weight = work + 5 + nobs;
    for (int l = 0; l < lane_count; l++) {
      lane_fit &f = lane[l];
      if (!f.active) {
        in.x[l] = lane[first].x;
        in.mean[l] = 0.0;
        in.beta[l] = 0.0;
        in.few_values[l] = true;
        in.loglik[l] = false;
        continue;
      }
      const double b = f.started ? f.trial : 0.0;
      in.x[l] = f.x;
      in.mean[l] = f.mean;
      in.beta[l] = b;
      // At 0 every linear predictor is +0: one exp value for all.
      in.few_values[l] = f.few || b == 0.0;
      // At 0 the log likelihood is the screen's, as one_covariate_pass
      // takes it.
      f.shared_loglik = b == 0.0 && zero_pass.have_loglik;
      in.loglik[l] = !f.shared_loglik;
    }
    lane_pass_out out;
    lane_pass(in, out, unit);

    for (int l = 0; l < lane_count; l++) {
      lane_fit &f = lane[l];
      if (!f.active) continue;
      const double b = f.started ? f.trial : 0.0;
      double pass_loglik = out.loglik[l];
      if (f.shared_loglik) {
        pass_loglik = zero_pass.loglik;
      } else if (b == 0.0) {
        zero_pass.loglik = pass_loglik;
        zero_pass.have_loglik = true;
      }
      double info = out.info[l];
      double *info_row = &info;

      if (!f.started) {
        // The starting point and the first Newton step.
        f.loglik1 = pass_loglik;
        f.loglik0 = f.loglik1;
        double step = out.score[l];
        cholesky2(&info_row, 1, toler);
        chsolve2(&info_row, 1, &step);
        f.beta = 0.0;
        f.trial = f.beta + step;
        f.iter = 1;
        f.started = true;
        continue;
      }

      const double trial_loglik = pass_loglik;
      cholesky2(&info_row, 1, toler);
      bool done = false;
      if (eps >= std::fabs(1.0 - f.loglik1 / trial_loglik) ||
          f.iter == screen_max_iter) {
        // Converged, or not converged at the limit: either way the fit
        // returns the point of this pass.
        f.loglik1 = trial_loglik;
        done = true;
      } else if (f.loglik1 > trial_loglik ||
                 (std::isnan(trial_loglik) && std::isfinite(f.loglik1))) {
        f.trial = (f.trial + f.beta) * 0.5;
      } else {
        f.loglik1 = trial_loglik;
        double step = out.score[l];
        chsolve2(&info_row, 1, &step);
        f.beta = f.trial;
        f.trial = f.trial + step;
      }
      f.iter++;
      if (done) {
        lr_stats[f.cand] = 2.0 * (f.loglik1 - f.loglik0);
        f.active = false;
      }
    }
  }
}

}  // namespace quolvin
