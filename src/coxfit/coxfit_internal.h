// Internal pieces of the Cox fit: the tie-group scan and the risk-set
// likelihood pass. Only the fit driver calls them.
#ifndef QUOLVIN_COXFIT_INTERNAL_H
#define QUOLVIN_COXFIT_INTERNAL_H

#include "quolvin64.h"

namespace quolvin {

// Tie groups of sorted, stratified observations.
//
//   n_obs       in   number of observations, at least 1
//   times       in   n_obs times; neighbours are compared for exact equality
//   status      in   n_obs event indicators (1 event, 0 censored)
//   weights     in   n_obs case weights
//   strata      in   n_obs stratum-end flags, 1 at the last index of a
//                    stratum; only indices 0 .. n_obs-2 are read
//   tie_count   out  n_obs reals: at the start (lowest index) of each group
//                    the sum of status over the group, elsewhere 0
//   tie_weight  out  n_obs reals: at a start with tie_count > 0 the mean
//                    case weight of the group's events; other slots are not
//                    written
//
// A group is a maximal run of consecutive indices of one stratum with
// identical times; a NaN time is a group of its own.
void scan_tie_groups(int n_obs, const double *times, const int *status,
                     const double *weights, const int *strata,
                     double *tie_count, double *tie_weight);

// Everything one likelihood pass reads and the storage it writes. The
// covariate view and the cross-product views are row-pointer matrices with
// one row per covariate.
struct pass_data {
  int n_obs;
  int n_var;
  rowmat x;                 // in: centred covariates, x[j][i] for obs i
  const double *offsets;    // in: n_obs
  const double *weights;    // in: n_obs
  const int *status;        // in: n_obs
  const int *strata;        // in: n_obs, last element 1
  const double *tie_count;  // in: from scan_tie_groups
  const double *tie_weight; // in: from scan_tie_groups
  double tie_method;        // in: 0 Breslow, 1 Efron (used as a multiplier)
  double *risk_x;           // scratch: n_var
  rowmat risk_xx;           // scratch: n_var x n_var, lower triangle used
  double *death_x;          // scratch: n_var
  rowmat death_xx;          // scratch: n_var x n_var, lower triangle used
  double *score;            // out: n_var
  rowmat info;              // out: n_var x n_var, row j position i for j<=i
  // in: true only when the caller knows that the linear predictor is +0
  // (the bit pattern) at every observation for the coefficients of this
  // pass. Every risk is then exp(+0) * weight, and the pass takes exp(+0)
  // once instead of calling exp per observation: the same bits.
  //
  // When that holds: each pass forms
  //   eta = offsets[q], then eta = eta + beta[j] * x[j][q], j ascending
  // (the one-covariate and vector passes form the same chain). With every
  // beta[j] a zero of either sign and every x[j][q] finite, each product
  // is a zero, and +0 + (+-0) is +0 under rounding to nearest, so eta
  // stays +0 when it starts at an offset of +0. An Inf or NaN value makes
  // a product NaN, and a -0 offset can leave eta at -0: the fit driver
  // sets the flag only for zero coefficients, offsets that are all +0 and
  // centred covariates that are all finite. The event terms eta * weight
  // of the log likelihood are then +0 * weight, as the passes form them.
  bool eta_zero = false;
  // in: a hint, true when the covariate of a fit of one covariate takes at
  // most exp_memo::size distinct values (bit patterns). The one-covariate
  // pass then reuses its exp results for repeated arguments (exp_memo.h);
  // the results are the same bits either way.
  bool few_values = false;
};

// One backward sweep over the observations at coefficients beta (n_var
// reals). Overwrites the score and the whole information matrix (the upper
// triangle with the diagonal of the view; the strict lower triangle is left
// at 0) and returns the log partial likelihood.
double likelihood_pass(const pass_data &p, const double *beta);

// Moves the information accumulated in the strict lower triangle of the
// view (row i, position j < i) to its home in the upper triangle and leaves
// 0 behind. Every pass ends with it.
void lower_to_upper(rowmat info, int n_var);

// The same pass on 256-bit vectors: the same operations on the same
// operands in the same order for every element, hence the same bits.
// Valid on any processor only through avx2_pass_supported, which says
// whether this build has the vector path, the running processor has AVX2
// and n_var is within the path's buffers; otherwise the call runs the
// general pass.
constexpr int avx2_pass_max_var = 512;
bool avx2_pass_supported(int n_var);
double likelihood_pass_avx2(const pass_data &p, const double *beta);

// The pass a fit of n_var covariates runs on this processor, decided per
// fit: the vector path where it is supported and pays (two or more
// covariates), the general pass elsewhere.
using pass_fn = double (*)(const pass_data &p, const double *beta);
pass_fn select_pass(int n_var);

// What a screen of candidates alone knows across its fits about the passes
// at the coefficient 0. There, with every candidate value finite, each risk
// is exp(0) times the weight, so the log partial likelihood depends only on
// the times, the status and the weights, which the screen shares between
// its fits. The screen owns one of these for the duration of its call and
// starts it empty; only passes at the coefficient 0 read or write it.
// Valid only for fits of one covariate with zero offsets and the same
// observation arrays and tie method throughout.
//
// The tie groups are shared the same way: every fit of such a screen scans
// the same times, status, weights and stratum flags into the same slots of
// the same work area (all fits have one covariate), and nothing else writes
// those slots, so after the first fit's scan they already hold what a scan
// would write. The fit driver then skips the scan.
struct zero_pass_state {
  bool have_loglik;  // loglik holds the value at the coefficient 0
  double loglik;
  bool have_tie_groups = false;  // the work area holds this screen's groups
};

// likelihood_pass for n_var = 1, with the same results to the bit and the
// same final contents of the scratch storage. screen may be null; when it
// is not, a pass at the coefficient 0 over finite covariate values takes
// its log likelihood from the state, computing and storing it the first
// time.
double one_covariate_pass(const pass_data &p, const double *beta,
                          zero_pass_state *screen);

// The vector units the one-covariate pass can run its independent term
// computations on; every unit gives the same bits.
enum class vector_unit { plain, avx2 };

// 1 where the AVX2 code is compiled and chosen at run time (x86-64 with
// GCC or Clang), 0 where the plain code is the only unit.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUOLVIN_X86_DISPATCH 1
#else
#define QUOLVIN_X86_DISPATCH 0
#endif

// The best unit this processor has, and whether a unit can run here.
vector_unit best_vector_unit();
bool vector_unit_available(vector_unit unit);

// The same pass on a chosen unit, which must be available.
double one_covariate_pass(const pass_data &p, const double *beta,
                          zero_pass_state *screen, vector_unit unit);

// Four passes of one covariate in one sweep, one candidate of a screen per
// lane (lane_pass.cpp). The observations are the screen's: one stratum,
// unit weights, zero offsets, Efron's ties.
constexpr int lane_count = 4;

struct lane_pass_in {
  int n_obs;                   // at least 1
  const int *status;           // n_obs
  const double *tie_count;     // n_obs, from scan_tie_groups
  const double *tie_weight;    // n_obs, from scan_tie_groups
  const double *x[lane_count]; // each n_obs: a candidate column, not centred
  double mean[lane_count];     // subtracted from every value of the column
  double beta[lane_count];     // the coefficient of the lane's pass
  bool few_values[lane_count]; // a hint: reuse exp results (exp_memo.h)
  bool loglik[lane_count];     // form the lane's log likelihood
};

struct lane_pass_out {
  double loglik[lane_count];  // 0 for a lane whose log likelihood is not formed
  double score[lane_count];
  double info[lane_count];
};

// For every lane l, the log partial likelihood, score and information of
// likelihood_pass with n_var = 1 at in.beta[l] over the centred values
// x[l][q] - mean[l], to the bit, with the observation arrays above. A
// lane whose log likelihood is not asked for makes no log calls. unit must
// be available (vector_unit_available); every unit gives the same bits.
// The pass writes nothing but out.
void lane_pass(const lane_pass_in &in, lane_pass_out &out, vector_unit unit);

// The Cox fit of coxfit2_ (arguments in the same order and with the same
// meaning), with the screen's state for its passes at the coefficient 0;
// coxfit2_ passes null.
void fit_cox(int *max_iter, int *n_obs, int *n_var, double *times,
             int *status, double *covariates, double *offsets,
             double *weights, int *strata, double *means, double *beta,
             double *score, double *var_matrix, double *loglik, int *flag,
             double *work, double *conv_eps, double *chol_tol,
             double *score_test, zero_pass_state *screen);

}  // namespace quolvin

#endif
