/*
 * Fits each candidate together with the base covariates through coxfit2_ and writes six results
 * and the coefficients for it. The caller's scratch is split once by lay_out(); each pass of the
 * loop then loads the covariates with fill() and calls the module with run(). All fits share one
 * set of arrays, so results must be read out before the next run(), and block carries state from
 * one candidate to the next.
 */
#include "screen_coxfit2.h"

#include <cmath>
#include <cstddef>

namespace qvhost {

namespace {

// The module's result code of a fit that did not converge.
constexpr int not_converged = 1000;

// The arrays of one coxfit2_ call, laid over the caller's scratch and
// reused for every fit of the loop.
struct fit_arrays {
  int q;
  double *cov, *offsets, *means, *beta, *score, *var, *work, *next;
  int *strata;
  double loglik[2];
  int flag, iter;
};

// The parts must add up to screen_coxfit2_reals(): with n = 5 and n_base = 1, q is 2 and they take
// 10 + 5 + 2 + 2 + 2 + 4 + 24 + 5 = 54 doubles.
fit_arrays lay_out(int n, int n_base, double *reals, int *ints) {
  std::size_t rows = static_cast<std::size_t>(n);
  std::size_t q = static_cast<std::size_t>(n_base) + 1;
  fit_arrays a;
  a.q = static_cast<int>(q);
  a.cov = reals;
  a.offsets = a.cov + rows * q;
  a.means = a.offsets + rows;
  a.beta = a.means + q;
  a.score = a.beta + q;
  a.var = a.score + q;
  a.work = a.var + q * q;
  a.next = a.work + (2 * q * q + 3 * q + 2 * rows);
  a.strata = ints;
  for (std::size_t i = 0; i < rows; i++) a.offsets[i] = 0.0;
  return a;
}

// Fills the covariates: the block, then the candidate's values on the rows.
void fill(fit_arrays &a, const coxfit2_rows &rows, const double *block,
          int n_base, const double *cj) {
  std::size_t n = static_cast<std::size_t>(rows.n);
  std::size_t head = n * static_cast<std::size_t>(n_base);
  for (std::size_t i = 0; i < head; i++) a.cov[i] = block[i];
  double *last = a.cov + head;
  if (rows.subject)
    for (std::size_t i = 0; i < n; i++) last[i] = cj[rows.subject[i]];
  else
    for (std::size_t i = 0; i < n; i++) last[i] = cj[i];
}

// One fit from zero coefficients with iteration limit 'limit'.
void run(const module_entries &m, fit_arrays &a, const coxfit2_rows &rows,
         int limit, double conv_eps, double chol_tol) {
  // Copied again before each fit, since coxfit2_ takes a writable pointer and the caller's flags
  // are read-only.
  for (int i = 0; i < rows.n; i++) a.strata[i] = rows.flags[i];
  for (int j = 0; j < a.q; j++) a.beta[j] = 0.0;
  // Goes in as the limit and comes back as the iterations used, so it is set before every call.
  a.iter = limit;
  a.flag = 0;
  a.loglik[0] = a.loglik[1] = 0.0;
  double tie_method = 1.0;  // Efron
  int n = rows.n, q = a.q;
  void *mark = m.mark ? m.mark() : nullptr;
  m.coxfit2(&a.iter, &n, &q, const_cast<double *>(rows.time),
            const_cast<int *>(rows.status), a.cov, a.offsets,
            const_cast<double *>(rows.weights), a.strata, a.means, a.beta,
            a.score, a.var, a.loglik, &a.flag, a.work, &conv_eps, &chol_tol,
            &tie_method);
  if (m.release) m.release(mark);
}

}  // namespace

std::size_t screen_coxfit2_reals(int n, int n_base) {
  std::size_t rows = static_cast<std::size_t>(n);
  std::size_t q = static_cast<std::size_t>(n_base) + 1;
  return rows * q + rows + 3 * q + q * q + (2 * q * q + 3 * q + 2 * rows) +
         rows * (q - 1);
}

void screen_coxfit2(const module_entries &m, const coxfit2_rows &rows,
                    double *block, int n_base, bool added, double base_ll,
                    const double *cand, int n_subj, int k, int limit,
                    double conv_eps, double chol_tol, double *reals,
                    int *ints, double *out, double *beta_out) {
  fit_arrays a = lay_out(rows.n, n_base, reals, ints);
  const int q = a.q;
  const std::size_t head =
      static_cast<std::size_t>(rows.n) * static_cast<std::size_t>(n_base);
  for (int j = 0; j < k; j++) {
    const double *cj = cand + static_cast<std::size_t>(j) * n_subj;
    fill(a, rows, block, n_base, cj);
    run(m, a, rows, limit, conv_eps, chol_tol);
    // The reported numbers come from this first fit; a refit below overwrites the arrays and
    // settles only conv.
    double gain = a.loglik[1] - (added ? base_ll : a.loglik[0]);
    double coef = a.beta[q - 1];
    // The last diagonal element, index 8 when q is 3.
    double v = a.var[static_cast<std::size_t>(q) * q - 1];
    int iter = a.iter;
    for (int b = 0; b < q; b++)
      beta_out[static_cast<std::size_t>(j) * q + b] = a.beta[b];
    // Kept aside instead of going straight to block, which the refit must still read in its
    // starting state.
    for (std::size_t i = 0; i < head; i++) a.next[i] = a.cov[i];
    bool conv = a.flag != not_converged || iter != limit;
    if (!conv) {
      // The same fit with one more iteration tells whether the last
      // iteration met the test.
      fill(a, rows, block, n_base, cj);
      run(m, a, rows, limit + 1, conv_eps, chol_tol);
      // With limit 20 the refit may use 21 iterations: stopping at 20 means the first fit had
      // converged, going on to 21 that it had not.
      conv = a.iter == limit;
    }
    for (std::size_t i = 0; i < head; i++) block[i] = a.next[i];
    double *o = out + static_cast<std::size_t>(j) * 6;
    o[0] = 2 * gain;
    o[1] = coef;
    o[2] = std::sqrt(v);
    o[3] = conv ? iter : limit;
    o[4] = conv ? 1.0 : 0.0;
    o[5] = (!std::isnan(v) && v == 0) ? 1.0 : 0.0;
  }
}

}  // namespace qvhost
