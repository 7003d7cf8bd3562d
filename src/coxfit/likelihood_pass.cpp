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
    const double risk = std::exp(eta) * weight;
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

    // At the start of a tie group with events, fold the group in: with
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
          const double *const rrow = p.risk_xx[i];
          const double *const drow = p.death_xx[i];
          for (int j = 0; j <= i; j++)
            p.info[j][i] += (((rrow[j] - drow[j] * f) / denom) -
                             ((risk_x[j] - death_x[j] * f) * mi) / denom) *
                            w;
        }
      }
      death_risk = 0.0;
      clear_vector(death_x, n_var);
      clear_square(p.death_xx, n_var);
    }
  }
  return loglik;
}

}  // namespace quolvin
