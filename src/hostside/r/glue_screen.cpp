// .Call glue of the screen's chunk fits (screen_fits.h).
#include <climits>
#include <cstddef>

#include "../screen_fits.h"
#include "glue.h"

namespace {

// The subjects and base model of a chunk, checked: time a double vector of
// n >= 1, status an integer vector of n, base (when added) a double matrix
// of n rows with at most 32766 columns, x a double matrix of n rows.
qvhost::screen_setup chunk_setup(const char *routine, SEXP x, SEXP time,
                                 SEXP status, SEXP base, SEXP added) {
  if (TYPEOF(time) != REALSXP || Rf_xlength(time) < 1 ||
      Rf_xlength(time) > INT_MAX)
    Rf_error("%s: 'time' must be a double vector of at least one subject",
             routine);
  int n = static_cast<int>(Rf_xlength(time));
  if (TYPEOF(status) != INTSXP || Rf_xlength(status) != n)
    Rf_error("%s: 'status' must be an integer vector as long as 'time'",
             routine);
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x) || Rf_nrows(x) != n)
    Rf_error("%s: 'x' must be a double matrix with a row per subject",
             routine);
  if (TYPEOF(added) != LGLSXP || Rf_xlength(added) != 1 ||
      LOGICAL(added)[0] == NA_LOGICAL)
    Rf_error("%s: 'added' must be TRUE or FALSE", routine);
  qvhost::screen_setup s;
  s.n = n;
  s.time = REAL(time);
  s.status = INTEGER(status);
  s.added = LOGICAL(added)[0] != 0;
  s.base = nullptr;
  s.n_base = 0;
  if (s.added) {
    if (TYPEOF(base) != REALSXP || !Rf_isMatrix(base) || Rf_nrows(base) != n)
      Rf_error("%s: 'base' must be a double matrix with a row per subject",
               routine);
    s.n_base = Rf_ncols(base);
    s.base = REAL(base);
  }
  double q = s.n_base + 1.0;
  if (q > 32767 || 2 * q * q + 3 * q + 2.0 * n > INT_MAX)
    Rf_error("%s: too many base covariates for one fit", routine);
  return s;
}


SEXP filled_real(R_xlen_t k, double v) {
  SEXP out = Rf_allocVector(REALSXP, k);
  for (R_xlen_t i = 0; i < k; i++) REAL(out)[i] = v;
  return out;
}

SEXP filled_int(R_xlen_t k, int v, SEXPTYPE type) {
  SEXP out = Rf_allocVector(type, k);
  int *p = type == LGLSXP ? LOGICAL(out) : INTEGER(out);
  for (R_xlen_t i = 0; i < k; i++) p[i] = v;
  return out;
}

double *scratch_doubles(const qvhost::screen_setup &s) {
  return reinterpret_cast<double *>(
      R_alloc(qvhost::screen_scratch_doubles(s.n, s.n_base), sizeof(double)));
}

}  // namespace

// qvh_screen_stats(x, time, status, base, added): the statistics of the
// complete candidate columns of x from the compiled screen, without a copy
// of the chunk; NA where the screen could not obtain its scratch arrays.
extern "C" SEXP qvh_screen_stats(SEXP x, SEXP time, SEXP status, SEXP base,
                                 SEXP added) {
  const char *routine = "qvh_screen_stats";
  qvhost::screen_setup s = chunk_setup(routine, x, time, status, base, added);
  const qvhost::module_entries &m = qvhost::bound_module();
  int k = Rf_ncols(x);
  if (static_cast<double>(s.n) * k > INT_MAX)
    Rf_error("%s: chunk too large for one compiled call", routine);
  double *dwork = scratch_doubles(s);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, k));
  if (k > 0)
    qvhost::screen_stats(m, s, REAL(x), k, NA_REAL, REAL(out), dwork);
  UNPROTECT(1);
  return out;
}

// qvh_screen_estimates(x, time, status, base, added): the fits with
// estimates of the complete candidate columns of x. Returns a list of k
// statistics, coefficients, standard errors, iterations (integer),
// converged and aliased (logical).
extern "C" SEXP qvh_screen_estimates(SEXP x, SEXP time, SEXP status,
                                     SEXP base, SEXP added) {
  const char *routine = "qvh_screen_estimates";
  qvhost::screen_setup s = chunk_setup(routine, x, time, status, base, added);
  const qvhost::module_entries &m = qvhost::bound_module();
  int k = Rf_ncols(x);
  double *dwork = scratch_doubles(s);
  const char *names[] = {"statistic", "coef", "se", "iterations",
                         "converged", "aliased", "step", "step_gain"};
  SEXP out = PROTECT(qvhost::named_list(8, names));
  SET_VECTOR_ELT(out, 0, filled_real(k, NA_REAL));
  SET_VECTOR_ELT(out, 1, filled_real(k, NA_REAL));
  SET_VECTOR_ELT(out, 2, filled_real(k, NA_REAL));
  SET_VECTOR_ELT(out, 3, filled_int(k, NA_INTEGER, INTSXP));
  SET_VECTOR_ELT(out, 4, filled_int(k, NA_LOGICAL, LGLSXP));
  SET_VECTOR_ELT(out, 5, filled_int(k, NA_LOGICAL, LGLSXP));
  SET_VECTOR_ELT(out, 6, filled_real(k, NA_REAL));
  SET_VECTOR_ELT(out, 7, filled_real(k, NA_REAL));
  qvhost::screen_out o;
  o.step = REAL(VECTOR_ELT(out, 6));
  o.step_gain = REAL(VECTOR_ELT(out, 7));
  o.stat = REAL(VECTOR_ELT(out, 0));
  o.coef = REAL(VECTOR_ELT(out, 1));
  o.se = REAL(VECTOR_ELT(out, 2));
  o.iter = INTEGER(VECTOR_ELT(out, 3));
  o.conv = LOGICAL(VECTOR_ELT(out, 4));
  o.aliased = LOGICAL(VECTOR_ELT(out, 5));
  qvhost::screen_fit_estimates(m, s, REAL(x), k, o, dwork);
  UNPROTECT(1);
  return out;
}

// qvh_screen_missing(x, cols, time, status, base, added, estimates, freq):
// the fits of the candidate columns 'cols' (one-based) of x, each on the
// subjects where it is observed (NA or NaN marks a missing value). Returns
// a list of n, events, reason (0 none, 1 no events, 2 constant, 3 aliased,
// 4 failed), statistic, with estimates coef, se, iterations, converged,
// aliased, step and step_gain (the reasons aliased and failed then left to
// the caller), and with freq TRUE the frequency of the observed values;
// NULL when the compiled screen could not obtain its scratch storage.
extern "C" SEXP qvh_screen_missing(SEXP x, SEXP cols, SEXP time, SEXP status,
                                   SEXP base, SEXP added, SEXP estimates,
                                   SEXP freq) {
  const char *routine = "qvh_screen_missing";
  qvhost::screen_setup s = chunk_setup(routine, x, time, status, base, added);
  if (TYPEOF(estimates) != LGLSXP || Rf_xlength(estimates) != 1 ||
      LOGICAL(estimates)[0] == NA_LOGICAL || TYPEOF(freq) != LGLSXP ||
      Rf_xlength(freq) != 1 || LOGICAL(freq)[0] == NA_LOGICAL)
    Rf_error("%s: 'estimates' and 'freq' must be TRUE or FALSE", routine);
  bool est = LOGICAL(estimates)[0] != 0;
  bool with_freq = LOGICAL(freq)[0] != 0;
  const qvhost::module_entries &m = qvhost::bound_module();
  R_xlen_t k = 0;
  const int *col_index =
      qvhost::zero_based(cols, Rf_ncols(x), routine, "cols", &k);
  double *dwork = scratch_doubles(s);
  int *iwork = reinterpret_cast<int *>(
      R_alloc(qvhost::screen_scratch_ints(s.n), sizeof(int)));
  const char *names[] = {"n", "events", "reason", "statistic", "coef",
                         "se", "iterations", "converged", "aliased",
                         "step", "step_gain", "freq"};
  int count = est ? 11 : 4;
  SEXP out = PROTECT(qvhost::named_list(count + (with_freq ? 1 : 0), names));
  if (with_freq && !est) {
    SEXP nm = Rf_getAttrib(out, R_NamesSymbol);
    SET_STRING_ELT(nm, count, Rf_mkChar("freq"));
  }
  SET_VECTOR_ELT(out, 0, filled_int(k, NA_INTEGER, INTSXP));
  SET_VECTOR_ELT(out, 1, filled_int(k, NA_INTEGER, INTSXP));
  SET_VECTOR_ELT(out, 2, filled_int(k, 0, INTSXP));
  SET_VECTOR_ELT(out, 3, filled_real(k, NA_REAL));
  qvhost::screen_out o;
  o.n_used = INTEGER(VECTOR_ELT(out, 0));
  o.events = INTEGER(VECTOR_ELT(out, 1));
  o.reason = INTEGER(VECTOR_ELT(out, 2));
  o.stat = REAL(VECTOR_ELT(out, 3));
  SEXP aliased = PROTECT(filled_int(k, NA_LOGICAL, LGLSXP));
  o.aliased = LOGICAL(aliased);
  if (est) {
    SET_VECTOR_ELT(out, 4, filled_real(k, NA_REAL));
    SET_VECTOR_ELT(out, 5, filled_real(k, NA_REAL));
    SET_VECTOR_ELT(out, 6, filled_int(k, NA_INTEGER, INTSXP));
    SET_VECTOR_ELT(out, 7, filled_int(k, NA_LOGICAL, LGLSXP));
    SET_VECTOR_ELT(out, 8, aliased);
    SET_VECTOR_ELT(out, 9, filled_real(k, NA_REAL));
    SET_VECTOR_ELT(out, 10, filled_real(k, NA_REAL));
    o.coef = REAL(VECTOR_ELT(out, 4));
    o.se = REAL(VECTOR_ELT(out, 5));
    o.iter = INTEGER(VECTOR_ELT(out, 6));
    o.conv = LOGICAL(VECTOR_ELT(out, 7));
    o.step = REAL(VECTOR_ELT(out, 9));
    o.step_gain = REAL(VECTOR_ELT(out, 10));
  }
  if (with_freq) {
    SET_VECTOR_ELT(out, count, filled_real(k, NA_REAL));
    o.freq = REAL(VECTOR_ELT(out, count));
  }
  int rc = qvhost::screen_fit_missing(m, s, REAL(x), col_index,
                                      static_cast<int>(k), est, NA_REAL, o,
                                      dwork, iwork);
  UNPROTECT(2);
  return rc == qvhost::screen_ok ? out : R_NilValue;
}
