// Risk-set pass for a model of one covariate, and its cheaper form at the
// coefficient 0 inside a screen of candidates alone.
//
// Operations and their order. For every observation q, from n_obs - 1 down
// to 0, the sweep performs exactly the operations of likelihood_pass with
// n_var = 1, in the same order and on the same operands:
//
//   stratum start:  every running sum set to 0
//   eta  = offsets[q] + beta * x[q]
//   risk = exp(eta) * weights[q]
//   risk_sum += risk;  death_risk += status * risk
//   xr = x[q] * risk;  S1 += xr;  S2 += xr * x[q]
//   event (status exactly 1):
//     L += eta * weights[q];  U += weights[q] * x[q];
//     E1 += xr;  E2 += xr * x[q]
//   tie-group start with d = tie_count[q] > 0 and w = tie_weight[q],
//   for k = 0, 1, ... while k < d:
//     f = (k * tie_method) / d;  D = risk_sum - f * death_risk
//     L -= log(D) * w
//     m = (S1 - E1 * f) / D;  U -= w * m
//     I += (((S2 - E2 * f) / D) - ((S1 - E1 * f) * m) / D) * w
//   then death_risk, E1 and E2 set to 0.
//
// Every sum starts from 0 and takes its terms in this order, each operation
// rounded on its own (the module is built without contraction), so each
// result has the same bits as the general pass. What differs is when each
// operation runs, never its operands:
//
// - the running sums live in registers for the whole sweep instead of in
//   the work area behind row pointers; their final values, and the score
//   and information, are stored where the general pass leaves them, so the
//   work area and the outputs read the same afterwards;
// - the risks of a block of observations are computed first, their exp
//   calls back to back;
// - a tie-group term k needs only the running sums at its group's start,
//   so the sweep records those with k, d and w and computes the terms of
//   many groups together (f, D, m and the information term of different
//   terms are independent, and run side by side); the sums that take the
//   terms, L, U and I, then take them and the events' eta * weight and
//   weight * x in exactly the order of the sweep.
//
// At the coefficient 0 with every covariate value finite, 0 * x is a zero
// and eta = 0 + (+-0) is exactly +0 (the screen's offsets are all +0), so
// the risk of every observation is exp(+0) * weight, whatever the candidate.
// Then L, risk_sum and death_risk do not depend on the candidate either;
// the sweep takes the one exp value for every risk, and a screen computes L,
// with its log calls, at its first such pass and reuses it afterwards. A
// value that is Inf or NaN gives 0 * x = NaN, so such a candidate takes the
// full sweep, and the screen's stored value is neither read nor written.
#include <cmath>

#include "coxfit_internal.h"

namespace quolvin {
namespace {

// Work that the sweep has met and not yet added to L, U and I, in its
// order: events (eta * weight for L, weight * x for U) and tie-group terms
// (the running sums at the group's start, k, d and w).
struct pending {
  static constexpr int max_terms = 128;
  static constexpr int max_items = 256;

  // Terms: inputs, then f, D and the three products the sums take.
  double k[max_terms], d[max_terms], w[max_terms];
  double risk_sum[max_terms], death_risk[max_terms];
  double s1[max_terms], e1[max_terms], s2[max_terms], e2[max_terms];
  double log_w[max_terms], w_m[max_terms], info_w[max_terms];

  // Items in sweep order: an event, or the next term.
  bool is_term[max_items];
  double event_l[max_items], event_u[max_items];
};

// Computes the pending terms and adds everything pending to L, U and I in
// sweep order: n_terms terms and n_items items. For term j, exactly as in
// the sweep:
//   f = (k * tie_method) / d;  D = risk_sum - f * death_risk
//   a = S1 - E1 * f;  m = a / D;  t = ((S2 - E2 * f) / D) - (a * m) / D
//   L -= log(D) * w;  U -= w * m;  I += t * w
template <bool with_loglik>
__attribute__((noinline)) void settle(pending &b, int n_terms, int n_items,
                                      double tie_method, double &loglik,
                                      double &u, double &info) {
  const int n = n_terms;
  for (int j = 0; j < n; j++) {
    const double f = (b.k[j] * tie_method) / b.d[j];
    const double denom = b.risk_sum[j] - f * b.death_risk[j];
    const double a = b.s1[j] - b.e1[j] * f;
    const double m = a / denom;
    const double t = ((b.s2[j] - b.e2[j] * f) / denom) - (a * m) / denom;
    b.log_w[j] = denom;  // the log is taken below
    b.w_m[j] = b.w[j] * m;
    b.info_w[j] = t * b.w[j];
  }
  if (with_loglik)
    for (int j = 0; j < n; j++) b.log_w[j] = std::log(b.log_w[j]) * b.w[j];

  double l = loglik, uu = u, ii = info;
  int j = 0;
  for (int i = 0; i < n_items; i++) {
    if (b.is_term[i]) {
      if (with_loglik) l -= b.log_w[j];
      uu -= b.w_m[j];
      ii += b.info_w[j];
      j++;
    } else {
      if (with_loglik) l += b.event_l[i];
      uu += b.event_u[i];
    }
  }
  loglik = l;
  u = uu;
  info = ii;
}

// zero_beta: eta is +0 for every observation and risk = risk0 * weight.
// with_loglik: form L; otherwise 0 is returned.
template <bool zero_beta, bool with_loglik>
double sweep(const pass_data &p, double b, double risk0) {
  const int n_obs = p.n_obs;
  const double *const x = p.x[0];
  const double *const offsets = p.offsets;
  const double *const weights = p.weights;
  const int *const status = p.status;
  const int *const strata = p.strata;
  const double *const tie_count = p.tie_count;
  const double *const tie_weight = p.tie_weight;
  const double tie_method = p.tie_method;

  constexpr int block = 128;
  double eta_of[block];
  double risk_of[block];
  double loglik = 0.0;
  double u = 0.0;     // score
  double info = 0.0;  // information
  double risk_sum = 0.0, death_risk = 0.0;
  double s1 = 0.0, s2 = 0.0;  // risk_x, risk_xx
  double e1 = 0.0, e2 = 0.0;  // death_x, death_xx

  pending todo;
  int n_terms = 0, n_items = 0;  // pending in todo
  auto settle_all = [&] {
    settle<with_loglik>(todo, n_terms, n_items, tie_method, loglik, u, info);
    n_terms = 0;
    n_items = 0;
  };
  auto full = [&] {
    return n_terms == pending::max_terms || n_items == pending::max_items;
  };

  for (int hi = n_obs - 1; hi >= 0; hi -= block) {
    const int len = hi + 1 < block ? hi + 1 : block;
    for (int j = 0; j < len; j++) {
      const int q = hi - j;
      if (zero_beta) {
        eta_of[j] = 0.0;
        risk_of[j] = risk0 * weights[q];
      } else {
        const double eta = offsets[q] + b * x[q];
        eta_of[j] = eta;
        risk_of[j] = std::exp(eta) * weights[q];
      }
    }

    for (int j = 0; j < len; j++) {
      const int q = hi - j;
      if (strata[q] == 1) {
        risk_sum = 0.0;
        death_risk = 0.0;
        s1 = 0.0;
        e1 = 0.0;
        s2 = 0.0;
        e2 = 0.0;
      }
      const double xq = x[q];
      const double weight = weights[q];
      const double risk = risk_of[j];
      const int st = status[q];
      risk_sum += risk;
      death_risk += st * risk;

      const double xr = xq * risk;
      s1 += xr;
      s2 += xr * xq;

      if (st == 1) {
        if (full()) settle_all();
        const int i = n_items++;
        todo.is_term[i] = false;
        if (with_loglik) todo.event_l[i] = eta_of[j] * weight;
        todo.event_u[i] = weight * xq;
        e1 += xr;
        e2 += xr * xq;
      }

      const double d = tie_count[q];
      if (d > 0.0) {
        const double w = tie_weight[q];
        for (double k = 0.0; k < d; k += 1.0) {
          if (full()) settle_all();
          const int t = n_terms++;
          todo.is_term[n_items++] = true;
          todo.k[t] = k;
          todo.d[t] = d;
          todo.w[t] = w;
          todo.risk_sum[t] = risk_sum;
          todo.death_risk[t] = death_risk;
          todo.s1[t] = s1;
          todo.e1[t] = e1;
          todo.s2[t] = s2;
          todo.e2[t] = e2;
        }
        death_risk = 0.0;
        e1 = 0.0;
        e2 = 0.0;
      }
    }
  }
  settle_all();

  p.score[0] = u;
  p.info[0][0] = info;
  p.risk_x[0] = s1;
  p.death_x[0] = e1;
  p.risk_xx[0][0] = s2;
  p.death_xx[0][0] = e2;
  return loglik;
}

bool all_finite(const double *x, int n) {
  bool finite = true;
  for (int i = 0; i < n; i++) finite &= std::isfinite(x[i]);
  return finite;
}

}  // namespace

double one_covariate_pass(const pass_data &p, const double *beta,
                          zero_pass_state *screen) {
  const double b = beta[0];
  if (screen && b == 0.0 && all_finite(p.x[0], p.n_obs)) {
    const double risk0 = std::exp(0.0);
    if (screen->have_loglik) {
      sweep<true, false>(p, b, risk0);
      return screen->loglik;
    }
    const double loglik = sweep<true, true>(p, b, risk0);
    screen->loglik = loglik;
    screen->have_loglik = true;
    return loglik;
  }
  return sweep<false, true>(p, b, 0.0);
}

}  // namespace quolvin
