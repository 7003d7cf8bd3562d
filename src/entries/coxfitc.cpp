// Likelihood-ratio screen of candidate covariates.
//
// coxfitc_(n_obs, n_cand, n_base, times, status, candidates,
//          base_covariates, mode, work, lr_stats)
//
//   n_obs            in      observations, at least 1
//   n_cand           in      candidate columns; 0 or less means none
//   n_base           in      base covariates, >= 0 with n_base + 1 <= 32767;
//                            sizes the scratch arrays in every mode
//   times            in      n_obs times, non-decreasing (one stratum)
//   status           in      n_obs: 1 event, 0 censored
//   candidates       in      n_obs x n_cand column-major; never written
//   base_covariates  in/out  n_obs x n_base column-major; in the added mode
//                            the base fit centres it in place; mode 1 does
//                            not touch it
//   mode             in      1: each candidate alone; any other value: each
//                            candidate added to the base covariates
//   work             scratch 2q^2 + 3q + 2 n_obs reals with q = n_base + 1
//                            (5 + 2 n_obs in mode 1)
//   lr_stats         out     n_cand statistics, in candidate order
//
// Mode 1 stores 2 (loglik at the fit - loglik at coefficient 0) for each
// candidate alone; the other modes fit the base model first and store
// 2 (loglik of base + candidate - loglik of the base model). Every fit is
// that of coxfitx_ from zero coefficients, with at most 20 iterations and
// the two fixed tolerances; mode 1 runs most of them four to a sweep
// (screen_alone.cpp), with the same statistics, work area and requests as
// one coxfitx_ call per candidate. Statistics are stored as computed:
// negative values and NaN are not replaced.
//
// When the heap cannot supply the six scratch arrays no fit runs and
// lr_stats is left untouched. A fit that could not obtain its own scratch
// arrays leaves its log likelihoods unwritten; they are set to NaN before
// every fit, so such a candidate's statistic is NaN rather than a value
// formed from the previous fit's results.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "default_fit.h"
#include "quolvin64.h"
#include "scratch.h"

namespace {

constexpr int screen_max_iter = 20;

// The fixed tolerances, in read-only data; the fits only read them.
double *conv_eps_arg() { return const_cast<double *>(&quolvin::screen_conv_eps); }
double *chol_tol_arg() { return const_cast<double *>(&quolvin::screen_chol_tol); }

void mark_unfitted(double *loglik) {
  loglik[0] = std::numeric_limits<double>::quiet_NaN();
  loglik[1] = loglik[0];
}

}  // namespace

extern "C" void coxfitc_(int *n_obs, int *n_cand, int *n_base, double *times,
                         int *status, double *candidates,
                         double *base_covariates, int *mode, double *work,
                         double *lr_stats) {
  int nobs = *n_obs;
  const int ncand = *n_cand;
  int nbase = *n_base;
  const int screen_mode = *mode;

  const std::int64_t q = static_cast<std::int64_t>(nbase) + 1;
  const std::int64_t m = nobs > 0 ? nobs : 0;
  const std::ptrdiff_t n = m;

  // Scratch shared by every fit of the call, obtained once, in this order.
  void *block[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  const std::int64_t counts[6] = {q, m, m * q, q * q, q, q};
  bool obtained = true;
  for (int k = 0; k < 6 && obtained; k++) {
    block[k] = quolvin::scratch_alloc(counts[k], sizeof(double));
    obtained = block[k] != nullptr;
  }

  if (obtained) {
    double *const beta = static_cast<double *>(block[0]);
    double *const column_buf = static_cast<double *>(block[1]);
    double *const combined = static_cast<double *>(block[2]);
    double *const var_matrix = static_cast<double *>(block[3]);
    double *const means = static_cast<double *>(block[4]);
    double *const score = static_cast<double *>(block[5]);

    int iter_limit;
    int flag;
    double loglik[2];

    if (screen_mode == 1) {
      // Every fit here has one covariate, zero offsets, unit weights and the
      // same times and status: their passes at the coefficient 0 share one
      // log likelihood and the tie groups (see one_covariate_pass), and
      // four fits run in one sweep (screen_alone.cpp).
      quolvin::screen_alone(nobs, ncand, times, status, candidates, work,
                            lr_stats, beta, column_buf, means, score,
                            var_matrix, quolvin::best_vector_unit());
    } else {
      // Base model, fitted on the caller's columns, which it centres.
      for (int i = 0; i < nbase; i++) beta[i] = 0.0;
      iter_limit = screen_max_iter;
      mark_unfitted(loglik);
      coxfitx_(&iter_limit, &nobs, &nbase, times, status, base_covariates,
               means, beta, score, var_matrix, loglik, &flag, work,
               conv_eps_arg(), chol_tol_arg());
      const double base_loglik = loglik[1];

      // The centred base block is copied once; each candidate fit re-centres
      // it in place and the next fit sees it as that fit left it.
      const std::ptrdiff_t base_len = n * nbase;
      for (std::ptrdiff_t i = 0; i < base_len; i++)
        combined[i] = base_covariates[i];

      int n_var = nbase + 1;
      double *const last_col = combined + base_len;
      // Every candidate fit scans the same times, status, weights and
      // stratum flags into the same slots of the work area (all have n_base
      // + 1 covariates); after the first fit's scan the slots hold what a
      // scan would write, and the later fits skip it. With no base
      // covariate the fits are those of mode 1 and share the log
      // likelihood at 0 as well (see one_covariate_pass).
      quolvin::zero_pass_state candidate_fits = {false, 0.0, false};
      for (int c = 0; c < ncand; c++) {
        const double *const cand = candidates + c * n;
        for (std::ptrdiff_t i = 0; i < n; i++) last_col[i] = cand[i];
        iter_limit = screen_max_iter;
        for (int i = 0; i <= nbase; i++) beta[i] = 0.0;
        mark_unfitted(loglik);
        quolvin::fit_default(&iter_limit, &nobs, &n_var, times, status,
                             combined, means, beta, score, var_matrix, loglik,
                             &flag, work, conv_eps_arg(), chol_tol_arg(),
                             &candidate_fits);
        lr_stats[c] = 2.0 * (loglik[1] - base_loglik);
      }
    }
  }

  for (int k = 5; k >= 0; k--)
    if (block[k]) std::free(block[k]);
}
