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

}  // namespace quolvin

#endif
