// The default fit of coxfitx_, for the screen.
#ifndef QUOLVIN_ENTRIES_DEFAULT_FIT_H
#define QUOLVIN_ENTRIES_DEFAULT_FIT_H

#include "../coxfit/coxfit_internal.h"

namespace quolvin {

// coxfitx_ (arguments in the same order and with the same meaning), with
// the screen's state for the passes at the coefficient 0 of fits of one
// covariate; coxfitx_ passes null. The heap requests, the fit and the
// releases are those of coxfitx_.
void fit_default(int *max_iter, int *n_obs, int *n_var, double *times,
                 int *status, double *covariates, double *means, double *beta,
                 double *score, double *var_matrix, double *loglik, int *flag,
                 double *work, double *conv_eps, double *chol_tol,
                 zero_pass_state *screen);

// The candidates of coxfitc_'s mode 1, each fitted alone, with their
// statistics 2 (loglik[1] - loglik[0]) in lr_stats (n_cand of them; none
// for n_cand <= 0). Arguments as those of coxfitc_, with the scratch
// arrays that coxfitc_ obtained (beta, column_buf, means, score and
// var_matrix of its table); the fits in lanes run on unit, which must be
// available. The statistics, the work area, the heap requests and the
// row-pointer requests are those of one coxfitx_ fit per candidate in
// candidate order (screen_alone.cpp).
void screen_alone(int n_obs, int n_cand, double *times, int *status,
                  const double *candidates, double *work, double *lr_stats,
                  double *beta, double *column_buf, double *means,
                  double *score, double *var_matrix, vector_unit unit);

}  // namespace quolvin

#endif
