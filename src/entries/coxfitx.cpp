// Default Cox fit: one stratum, unit weights, zero offsets, Efron's ties.
//
// coxfitx_(max_iter, n_obs, n_var, times, status, covariates, means, beta,
//          score, var_matrix, loglik, flag, work, conv_eps, chol_tol)
//
// Arguments as those of coxfit2_ with the same names. The entry builds the
// offsets (0), weights (1) and stratum flags (0) in heap arrays of its own,
// passes the tie method 1 in a local, runs coxfit2_ once and frees the
// arrays. The score test written over that local is not passed back. Times
// must be non-decreasing over the whole array.
//
// When the heap cannot supply one of the three arrays no fit runs: what was
// obtained is released and every output is left untouched. A call with
// n_obs < 1 is answered the same way: the three requests (of 1 byte each)
// are made and released, and no fit runs, since the fit's write of the last
// stratum flag would have no element to land in.
#include <cstdlib>

#include "default_fit.h"
#include "quolvin64.h"
#include "scratch.h"

extern "C" void coxfitx_(int *max_iter, int *n_obs, int *n_var,
                         double *times, int *status, double *covariates,
                         double *means, double *beta, double *score,
                         double *var_matrix, double *loglik, int *flag,
                         double *work, double *conv_eps, double *chol_tol) {
  quolvin::fit_default(max_iter, n_obs, n_var, times, status, covariates,
                       means, beta, score, var_matrix, loglik, flag, work,
                       conv_eps, chol_tol, nullptr);
}

void quolvin::fit_default(int *max_iter, int *n_obs, int *n_var,
                          double *times, int *status, double *covariates,
                          double *means, double *beta, double *score,
                          double *var_matrix, double *loglik, int *flag,
                          double *work, double *conv_eps, double *chol_tol,
                          zero_pass_state *screen) {
  const int nobs = *n_obs;
  const int m = nobs > 0 ? nobs : 0;

  double *offsets = nullptr;
  int *strata = nullptr;
  double *weights = nullptr;
  offsets = static_cast<double *>(quolvin::scratch_alloc(m, sizeof(double)));
  if (offsets) strata = static_cast<int *>(quolvin::scratch_alloc(m, sizeof(int)));
  if (strata)
    weights = static_cast<double *>(quolvin::scratch_alloc(m, sizeof(double)));

  if (weights && nobs >= 1) {
    double tie_method = 1.0;  // Efron
    for (int i = 0; i < nobs; i++) {
      strata[i] = 0;
      offsets[i] = 0.0;
      weights[i] = 1.0;
    }
    fit_cox(max_iter, n_obs, n_var, times, status, covariates, offsets,
            weights, strata, means, beta, score, var_matrix, loglik, flag,
            work, conv_eps, chol_tol, &tie_method, screen);
  }

  if (weights) std::free(weights);
  if (strata) std::free(strata);
  if (offsets) std::free(offsets);
}
