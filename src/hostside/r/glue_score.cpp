// .Call glue of the score screen's kernels (score.h).
#include "../score.h"
#include "glue.h"

namespace {

const double *reals(SEXP v, R_xlen_t len, const char *routine,
                    const char *argument) {
  if (TYPEOF(v) != REALSXP || Rf_xlength(v) != len)
    Rf_error("%s: '%s' must be a double vector of length %.0f", routine,
             argument, static_cast<double>(len));
  return REAL(v);
}

const int *ints(SEXP v, R_xlen_t len, const char *routine,
                const char *argument) {
  if (TYPEOF(v) != INTSXP || Rf_xlength(v) != len)
    Rf_error("%s: '%s' must be an integer vector of length %.0f", routine,
             argument, static_cast<double>(len));
  return INTEGER(v);
}

}  // namespace

// qvh_score_chunk(x, m, a, r, status, group, c0, c1, c2, vt, var): the
// scores of the columns of the n x k double matrix x against the base
// model's terms (score.h: score_base; vt a p x n matrix, var p x p, group
// zero-based group numbers or -1). Returns a 4 x k matrix: U, I_eff, the
// weighted sum of squares and the column sum.
extern "C" SEXP qvh_score_chunk(SEXP x, SEXP m, SEXP a, SEXP r, SEXP status,
                                SEXP group, SEXP c0, SEXP c1, SEXP c2,
                                SEXP vt, SEXP var) {
  const char *routine = "qvh_score_chunk";
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(x) != REALSXP || TYPEOF(dim) != INTSXP || Rf_length(dim) != 2)
    Rf_error("%s: 'x' must be a double matrix", routine);
  R_xlen_t n = INTEGER(dim)[0], k = INTEGER(dim)[1];
  if (n < 1) Rf_error("%s: no subjects", routine);
  qvhost::score_base b;
  b.n = static_cast<std::size_t>(n);
  b.m = reals(m, n, routine, "m");
  b.a = reals(a, n, routine, "a");
  b.r = reals(r, n, routine, "r");
  b.status = ints(status, n, routine, "status");
  b.group = ints(group, n, routine, "group");
  R_xlen_t n_groups = Rf_xlength(c0);
  b.n_groups = static_cast<std::size_t>(n_groups);
  b.c0 = reals(c0, n_groups, routine, "c0");
  b.c1 = reals(c1, n_groups, routine, "c1");
  b.c2 = reals(c2, n_groups, routine, "c2");
  for (R_xlen_t i = 0; i < n; i++)
    if (b.group[i] < -1 || b.group[i] >= n_groups)
      Rf_error("%s: 'group' holds a group outside 0..%.0f", routine,
               static_cast<double>(n_groups - 1));
  R_xlen_t p = Rf_xlength(vt) / n;
  b.p = static_cast<std::size_t>(p);
  b.vt = reals(vt, p * n, routine, "vt");
  b.var = reals(var, p * p, routine, "var");
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, 4, static_cast<int>(k)));
  double *res = REAL(out);
  double *u = reinterpret_cast<double *>(R_alloc(k > 0 ? k : 1, sizeof(double)));
  double *info = reinterpret_cast<double *>(R_alloc(k > 0 ? k : 1, sizeof(double)));
  double *ss = reinterpret_cast<double *>(R_alloc(k > 0 ? k : 1, sizeof(double)));
  double *sums = reinterpret_cast<double *>(R_alloc(k > 0 ? k : 1, sizeof(double)));
  double *work = reinterpret_cast<double *>(R_alloc(p > 0 ? 4 * p : 1, sizeof(double)));
  qvhost::score_chunk(b, REAL(x), static_cast<std::size_t>(k), u, info, ss,
                      sums, work);
  for (R_xlen_t c = 0; c < k; c++) {
    res[4 * c] = u[c];
    res[4 * c + 1] = info[c];
    res[4 * c + 2] = ss[c];
    res[4 * c + 3] = sums[c];
  }
  UNPROTECT(1);
  return out;
}

// qvh_cgf_nodes(mc, t): K0, K0', K0'', K0''' of the values mc at the points
// t, as a length(t) x 4 matrix.
extern "C" SEXP qvh_cgf_nodes(SEXP mc, SEXP t) {
  const char *routine = "qvh_cgf_nodes";
  R_xlen_t n = Rf_xlength(mc), k = Rf_xlength(t);
  if (n < 1) Rf_error("%s: no residuals", routine);
  const double *m = reals(mc, n, routine, "mc");
  const double *tt = reals(t, k, routine, "t");
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(k), 4));
  double *o = REAL(out);
  double *work = reinterpret_cast<double *>(R_alloc(n, sizeof(double)));
  qvhost::cgf_nodes(m, static_cast<std::size_t>(n), tt,
                    static_cast<std::size_t>(k), o, o + k, o + 2 * k,
                    o + 3 * k, work);
  UNPROTECT(1);
  return out;
}

// qvh_distinct_values(g, max_k): list(values, counts) of the distinct
// values of the double vector g when there are at most max_k, else NULL.
extern "C" SEXP qvh_distinct_values(SEXP g, SEXP max_k) {
  const char *routine = "qvh_distinct_values";
  R_xlen_t n = Rf_xlength(g);
  const double *gv = reals(g, n, routine, "g");
  if (TYPEOF(max_k) != INTSXP || Rf_xlength(max_k) != 1 ||
      INTEGER(max_k)[0] < 1)
    Rf_error("%s: 'max_k' must be a positive integer", routine);
  std::size_t mk = static_cast<std::size_t>(INTEGER(max_k)[0]);
  double *v = reinterpret_cast<double *>(R_alloc(mk, sizeof(double)));
  double *c = reinterpret_cast<double *>(R_alloc(mk, sizeof(double)));
  std::size_t k =
      qvhost::distinct_values(gv, static_cast<std::size_t>(n), mk, v, c);
  if (k > mk) return R_NilValue;
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP vals = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(k));
  SET_VECTOR_ELT(out, 0, vals);
  SEXP cnts = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(k));
  SET_VECTOR_ELT(out, 1, cnts);
  for (std::size_t j = 0; j < k; j++) {
    REAL(vals)[j] = v[j];
    REAL(cnts)[j] = c[j];
  }
  UNPROTECT(1);
  return out;
}

// qvh_spa_cumulants(g, count, t, want_k, lo, h, k0, k1, k2, k3, mc): K(t),
// K'(t) and K''(t) of the values g with their counts (NULL: each once;
// score.h: spa_cumulants), with the grid of length(k0) nodes lo + j h.
extern "C" SEXP qvh_spa_cumulants(SEXP g, SEXP count, SEXP t, SEXP want_k,
                                  SEXP lo, SEXP h, SEXP k0, SEXP k1, SEXP k2,
                                  SEXP k3, SEXP mc) {
  const char *routine = "qvh_spa_cumulants";
  R_xlen_t n = Rf_xlength(g), nodes = Rf_xlength(k0), n_mc = Rf_xlength(mc);
  if (nodes < 2 || n_mc < 1) Rf_error("%s: an empty grid", routine);
  qvhost::cgf_grid gr;
  gr.lo = *reals(lo, 1, routine, "lo");
  gr.h = *reals(h, 1, routine, "h");
  if (!(gr.h > 0)) Rf_error("%s: 'h' must be positive", routine);
  gr.n_nodes = static_cast<std::size_t>(nodes);
  gr.k0 = reals(k0, nodes, routine, "k0");
  gr.k1 = reals(k1, nodes, routine, "k1");
  gr.k2 = reals(k2, nodes, routine, "k2");
  gr.k3 = reals(k3, nodes, routine, "k3");
  gr.mc = reals(mc, n_mc, routine, "mc");
  gr.n_mc = static_cast<std::size_t>(n_mc);
  const double *gv = reals(g, n, routine, "g");
  const double *cv = Rf_isNull(count) ? nullptr
                                      : reals(count, n, routine, "count");
  double tv = *reals(t, 1, routine, "t");
  if (TYPEOF(want_k) != LGLSXP || Rf_xlength(want_k) != 1)
    Rf_error("%s: 'want_k' must be TRUE or FALSE", routine);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 3));
  qvhost::spa_cumulants(gr, gv, cv, static_cast<std::size_t>(n), tv,
                        LOGICAL(want_k)[0] == 1, REAL(out));
  UNPROTECT(1);
  return out;
}
