// Risk-set pass: log partial likelihood, score and information at given
// coefficients, in one backward sweep over sorted, stratified observations.
#include <cmath>

#include "coxfit_internal.h"

namespace quolvin {
namespace {

void clear_square(rowmat a, int n) {
  for (int i = 0; i < n; i++) {
    double *row = a[i];
    for (int j = 0; j < n; j++) row[j] = 0.0;
  }
}

void clear_vector(double *v, int n) {
  for (int i = 0; i < n; i++) v[i] = 0.0;
}

// One row of a tie group's information term, for positions j < len:
//   info(i, j) += ((S2(i, j) - f E2(i, j)) / D - ((S1(j) - f E1(j)) m_i) / D) w
// The rows are distinct arrays, and each position is independent of the
// others, so the positions can run side by side.
void fold_row(double *__restrict info, const double *__restrict s2,
              const double *__restrict e2, const double *__restrict s1,
              const double *__restrict e1, int len, double f, double denom,
              double mi, double w) {
  for (int j = 0; j < len; j++)
    info[j] += (((s2[j] - e2[j] * f) / denom) -
                ((s1[j] - e1[j] * f) * mi) / denom) *
               w;
}

}  // namespace

double likelihood_pass(const pass_data &p, const double *beta) {
  const int n_obs = p.n_obs;
  const int n_var = p.n_var;
  const rowmat x = p.x;
  double *const risk_x = p.risk_x;
  double *const death_x = p.death_x;
  double *const score = p.score;

  double loglik = 0.0;
  clear_vector(score, n_var);
  clear_square(p.info, n_var);

  double risk_sum = 0.0;    // risks of the risk set so far
  double death_risk = 0.0;  // risks of the pending tied events

  // When the caller knows that every eta is +0, every exp(eta) is
  // exp(+0) = 1, taken once here instead of once per observation.
  const double exp_zero = std::exp(0.0);

  // Walking down the indices of a stratum sorted by ascending time, every
  // observation visited so far is at risk at the current time, so the risk
  // sums grow by one observation per step.
  for (int q = n_obs - 1; q >= 0; q--) {
    if (p.strata[q] == 1) {
      risk_sum = 0.0;
      death_risk = 0.0;
      clear_vector(risk_x, n_var);
      clear_vector(death_x, n_var);
      clear_square(p.risk_xx, n_var);
      clear_square(p.death_xx, n_var);
    }

    // eta = offset + sum_i beta[i] * x_i, added in covariate order.
    double eta = p.offsets[q];
    for (int i = 0; i < n_var; i++) eta = eta + beta[i] * x[i][q];
    const double weight = p.weights[q];
    const double risk = (p.eta_zero ? exp_zero : std::exp(eta)) * weight;
    const int status = p.status[q];
    risk_sum += risk;
    death_risk += status * risk;

    // S1 += risk * x and S2 += risk * x x' (lower triangle). Each element
    // takes one addition per observation, so the j loops run elements side
    // by side without reordering any sum.
    for (int i = 0; i < n_var; i++) {
      const double xr = x[i][q] * risk;
      risk_x[i] += xr;
      double *const row = p.risk_xx[i];
      for (int j = 0; j <= i; j++) row[j] += xr * x[j][q];
    }

    if (status == 1) {
      loglik += eta * weight;
      for (int i = 0; i < n_var; i++) {
        const double xi = x[i][q];
        const double xr = xi * risk;
        score[i] += weight * xi;
        death_x[i] += xr;
        double *const row = p.death_xx[i];
        for (int j = 0; j <= i; j++) row[j] += xr * x[j][q];
      }
    }

    // At the start of a tie group with events, fold the group in (the
    // information element (i, j), j <= i, is summed at row i, position j
    // until the end of the pass): with
    // f = k * tie_method / d, D = S0 - f E0 and m = (S1 - f E1) / D,
    //   L     -= w log D
    //   score -= w m
    //   info  += w [ (S2 - f E2) / D - m m' ]
    // for k = 0 .. d-1.
    const double d = p.tie_count[q];
    if (d > 0.0) {
      const double w = p.tie_weight[q];
      const double tie_method = p.tie_method;
      for (double k = 0.0; k < d; k += 1.0) {
        const double f = (k * tie_method) / d;
        const double denom = risk_sum - f * death_risk;
        loglik -= std::log(denom) * w;
        for (int i = 0; i < n_var; i++) {
          const double mi = (risk_x[i] - death_x[i] * f) / denom;
          score[i] -= w * mi;
          fold_row(p.info[i], p.risk_xx[i], p.death_xx[i], risk_x, death_x,
                   i + 1, f, denom, mi, w);
        }
      }
      death_risk = 0.0;
      clear_vector(death_x, n_var);
      clear_square(p.death_xx, n_var);
    }
  }
  lower_to_upper(p.info, n_var);
  return loglik;
}

// The information was accumulated in the lower triangle, whose rows are
// contiguous; its home is the upper triangle, the half that the
// factorization reads. Moving it changes no value.
void lower_to_upper(rowmat info, int n_var) {
  for (int i = 1; i < n_var; i++) {
    double *const row = info[i];
    for (int j = 0; j < i; j++) {
      info[j][i] = row[j];
      row[j] = 0.0;
    }
  }
}

pass_fn select_pass(int n_var) {
  if (n_var >= 2 && avx2_pass_supported(n_var)) return likelihood_pass_avx2;
  return likelihood_pass;
}

}  // namespace quolvin
