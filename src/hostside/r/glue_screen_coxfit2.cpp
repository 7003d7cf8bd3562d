// .Call glue of the candidate loop through coxfit2_ (screen_coxfit2.h).
#include <climits>

#include "../screen_coxfit2.h"
#include "glue.h"

// qvh_screen_coxfit2(time, status, weights, flags, subject, block, base_ll,
//                    cand, limit, conv_eps, chol_tol):
//   time, status, weights, flags  the n sorted rows of the fits (double,
//                 integer, double, integer)
//   subject       NULL, or the one-based subject (row of cand) of each row
//   block         NULL, or the n x n_base double base block on the rows
//                 (copied: the caller's vector is left alone)
//   base_ll       the base model's log likelihood, or NA for candidates
//                 fitted alone
//   cand          double n_subj x k candidate matrix
//   limit, conv_eps, chol_tol  the iteration limit and the tolerances
// Returns list(out = 6 x k matrix, beta = (n_base + 1) x k matrix), as
// screen_coxfit2() fills them.
extern "C" SEXP qvh_screen_coxfit2(SEXP time, SEXP status, SEXP weights,
                                   SEXP flags, SEXP subject, SEXP block,
                                   SEXP base_ll, SEXP cand, SEXP limit,
                                   SEXP conv_eps, SEXP chol_tol) {
  const char *routine = "qvh_screen_coxfit2";
  const qvhost::module_entries &m = qvhost::bound_module();
  if (!m.coxfit2)
    Rf_error("%s: the module's coxfit2_ entry is not bound", routine);
  R_xlen_t n = Rf_xlength(time);
  if (TYPEOF(time) != REALSXP || TYPEOF(status) != INTSXP ||
      TYPEOF(weights) != REALSXP || TYPEOF(flags) != INTSXP ||
      Rf_xlength(status) != n || Rf_xlength(weights) != n ||
      Rf_xlength(flags) != n || n < 1 || n > INT_MAX)
    Rf_error("%s: inconsistent rows", routine);
  SEXP dim = Rf_getAttrib(cand, R_DimSymbol);
  if (TYPEOF(cand) != REALSXP || TYPEOF(dim) != INTSXP ||
      Rf_length(dim) != 2)
    Rf_error("%s: 'cand' must be a double matrix", routine);
  int n_subj = INTEGER(dim)[0];
  int k = INTEGER(dim)[1];
  const int *subj = nullptr;
  if (!Rf_isNull(subject)) {
    R_xlen_t len = 0;
    subj = qvhost::zero_based(subject, n_subj, routine, "subject", &len);
    if (len != n) Rf_error("%s: 'subject' must have one element per row",
                           routine);
  } else if (n_subj != n) {
    Rf_error("%s: 'cand' must have one row per row of the fits", routine);
  }
  R_xlen_t n_block = Rf_isNull(block) ? 0 : Rf_xlength(block);
  if ((!Rf_isNull(block) && TYPEOF(block) != REALSXP) || n_block % n != 0)
    Rf_error("%s: 'block' must be a double n x n_base matrix", routine);
  double q = static_cast<double>(n_block / n) + 1;
  if (q > 32767 || 2 * q * q + 3 * q + 2 * static_cast<double>(n) > INT_MAX)
    Rf_error("%s: too many covariates for one fit", routine);
  if (TYPEOF(base_ll) != REALSXP || Rf_xlength(base_ll) != 1 ||
      TYPEOF(limit) != INTSXP || Rf_xlength(limit) != 1 ||
      INTEGER(limit)[0] < 1 || INTEGER(limit)[0] == INT_MAX ||
      TYPEOF(conv_eps) != REALSXP || Rf_xlength(conv_eps) != 1 ||
      TYPEOF(chol_tol) != REALSXP || Rf_xlength(chol_tol) != 1)
    Rf_error("%s: bad base_ll, limit or tolerances", routine);
  int n_base = static_cast<int>(q) - 1;
  double *blk = reinterpret_cast<double *>(
      R_alloc(n_block > 0 ? n_block : 1, sizeof(double)));
  for (R_xlen_t i = 0; i < n_block; i++) blk[i] = REAL(block)[i];
  qvhost::coxfit2_rows rows;
  rows.n = static_cast<int>(n);
  rows.time = REAL(time);
  rows.status = INTEGER(status);
  rows.weights = REAL(weights);
  rows.flags = INTEGER(flags);
  rows.subject = subj;
  double ll = REAL(base_ll)[0];
  // Scratch in R's transient storage, reclaimed when the call returns
  // (R_alloc stops with an R error when it cannot be had).
  double *reals = reinterpret_cast<double *>(R_alloc(
      qvhost::screen_coxfit2_reals(rows.n, n_base), sizeof(double)));
  int *ints = reinterpret_cast<int *>(R_alloc(rows.n, sizeof(int)));
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, 6, k));
  SEXP beta = PROTECT(Rf_allocMatrix(REALSXP, n_base + 1, k));
  qvhost::screen_coxfit2(m, rows, blk, n_base, !ISNA(ll), ll, REAL(cand),
                         n_subj, k, INTEGER(limit)[0], REAL(conv_eps)[0],
                         REAL(chol_tol)[0], reals, ints, REAL(out),
                         REAL(beta));
  const char *names[] = {"out", "beta"};
  SEXP res = PROTECT(qvhost::named_list(2, names));
  SET_VECTOR_ELT(res, 0, out);
  SET_VECTOR_ELT(res, 1, beta);
  UNPROTECT(3);
  return res;
}
