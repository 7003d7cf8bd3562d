// The candidate loop of a screen fitted through coxfit2_: the screens with
// strata or with (entry, time] subjects, whose rows carry weights and
// stratum flags that coxfitx_ and coxfitc_ do not take.
#ifndef QUOLVIN_HOSTSIDE_SCREEN_COXFIT2_H
#define QUOLVIN_HOSTSIDE_SCREEN_COXFIT2_H

#include <cstddef>

#include "module_entries.h"

namespace qvhost {

// The rows of the fits, sorted as coxfit2_ needs them, and the subject of
// each row.
struct coxfit2_rows {
  int n = 0;                        // rows of every fit, >= 1
  const double *time = nullptr;     // n times, ascending within strata
  const int *status = nullptr;      // n status codes, 0 or 1
  const double *weights = nullptr;  // n weights (negative for entry copies)
  const int *flags = nullptr;       // n stratum-end flags
  const int *subject = nullptr;     // n zero-based subjects; null: row i is
                                    // subject i
};

// screen_coxfit2: for each of k candidates, one fit of coxfit2_ from zero
// coefficients with Efron's ties, zero offsets, iteration limit 'limit'
// and the tolerances conv_eps and chol_tol, on the base block followed by
// the candidate, the same fits in the same order as the screen's R loop.
//
//   m         in      the module's entries; m.coxfit2 must be set
//   rows      in      the rows of the fits
//   block     in/out  n x n_base column-major base covariates on the rows,
//                     replaced after each fit by the block as that fit
//                     left it centred (the next fit starts from it)
//   n_base    in      base covariates, >= 0
//   added     in      true: the gain is over base_ll; false: over the
//                     fit's own log likelihood at zero
//   base_ll   in      log likelihood of the base model (when added)
//   cand      in      column-major n_subj x k candidate values
//   n_subj    in      rows of cand (its column stride)
//   k         in      candidates
//   limit     in      iteration limit, >= 1 and < INT_MAX
//   reals     scratch screen_coxfit2_reals(rows.n, n_base) doubles
//   ints      scratch rows.n integers
//   out       out     6 x k: twice the gain, the candidate's coefficient,
//                     its standard error, the iterations (the limit when
//                     not converged), converged (1/0), aliased (1/0)
//   beta_out  out     (n_base + 1) x k: every coefficient of each fit
//
// Convergence is settled as fit_converged() settles it in R: a fit with
// result code 1000 that stopped at the limit is run once more with the
// limit one higher. Each fit's transient storage is released right after
// it. The scratch comes from the caller, so that the kernel allocates
// nothing.
void screen_coxfit2(const module_entries &m, const coxfit2_rows &rows,
                    double *block, int n_base, bool added, double base_ll,
                    const double *cand, int n_subj, int k, int limit,
                    double conv_eps, double chol_tol, double *reals,
                    int *ints, double *out, double *beta_out);

// Doubles of scratch that screen_coxfit2() needs for n rows and n_base
// base covariates: the covariates, offsets, means, coefficients, score,
// variance and work area of one fit, and a copy of the block.
std::size_t screen_coxfit2_reals(int n, int n_base);

}  // namespace qvhost

#endif
