// Loading quolvin64host: the registration of its .Call routines, and the
// binding of the module's fitting entries.
//
// The module quolvin64 is loaded first (NAMESPACE lists it first); its
// entries are looked up here once, by their exported names, and every
// kernel that fits reaches them through the bound record.
#include <R_ext/Memory.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "glue.h"

namespace qvhost {

namespace {

module_entries bound;

void *transient_mark() { return vmaxget(); }
void transient_release(void *mark) { vmaxset(mark); }

}  // namespace

const module_entries &bound_module() {
  if (!entries_ready(bound))
    Rf_error("quolvin64host: the module quolvin64 was not loaded when the "
             "host library was, so its fitting entries are not bound");
  return bound;
}

int *zero_based(SEXP index, R_xlen_t limit, const char *routine,
                const char *argument, R_xlen_t *length) {
  R_xlen_t n = Rf_xlength(index);
  int *out = reinterpret_cast<int *>(R_alloc(n > 0 ? n : 1, sizeof(int)));
  if (TYPEOF(index) == INTSXP) {
    const int *v = INTEGER(index);
    for (R_xlen_t i = 0; i < n; i++) {
      if (v[i] == NA_INTEGER || v[i] < 1 || v[i] > limit)
        Rf_error("%s: '%s' holds an index outside 1..%.0f", routine, argument,
                 static_cast<double>(limit));
      out[i] = v[i] - 1;
    }
  } else if (TYPEOF(index) == REALSXP) {
    const double *v = REAL(index);
    for (R_xlen_t i = 0; i < n; i++) {
      // Comparisons are false for NaN, so a missing index fails here too.
      if (!(v[i] >= 1 && v[i] <= static_cast<double>(limit)) ||
          v[i] != static_cast<double>(static_cast<long long>(v[i])))
        Rf_error("%s: '%s' holds an index outside 1..%.0f", routine, argument,
                 static_cast<double>(limit));
      out[i] = static_cast<int>(v[i]) - 1;
    }
  } else {
    Rf_error("%s: '%s' must be an integer or double vector", routine,
             argument);
  }
  *length = n;
  return out;
}

SEXP named_list(int count, const char **names) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, count));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, count));
  for (int i = 0; i < count; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  UNPROTECT(2);
  return out;
}

SEXP chunk_matrix(SEXP into, int n, int k) {
  if (TYPEOF(into) == REALSXP && ATTRIB(into) != R_NilValue) {
    SEXP dim = Rf_getAttrib(into, R_DimSymbol);
    // Only a matrix whose sole attribute is its dimensions is reused.
    if (TYPEOF(dim) == INTSXP && Rf_xlength(dim) == 2 && INTEGER(dim)[0] == n &&
        INTEGER(dim)[1] == k && CDR(ATTRIB(into)) == R_NilValue)
      return into;
  }
  return Rf_allocMatrix(REALSXP, n, k);
}

}  // namespace qvhost

extern "C" SEXP qvh_module_bound(void) {
  return Rf_ScalarLogical(qvhost::entries_ready(qvhost::bound));
}

#define QVH_ROUTINE(name, n) {#name, reinterpret_cast<DL_FUNC>(&name), n},
static const R_CallMethodDef call_routines[] = {
#include "routines.def"
    {nullptr, nullptr, 0}};
#undef QVH_ROUTINE

extern "C" attribute_visible void R_init_quolvin64host(DllInfo *dll) {
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
  using qvhost::bound;
  bound.coxfitx = reinterpret_cast<qvhost::coxfitx_fn>(
      R_FindSymbol("coxfitx_", "quolvin64", nullptr));
  bound.coxfitc = reinterpret_cast<qvhost::coxfitc_fn>(
      R_FindSymbol("coxfitc_", "quolvin64", nullptr));
  bound.coxfit2 = reinterpret_cast<qvhost::coxfit2_fn>(
      R_FindSymbol("coxfit2_", "quolvin64", nullptr));
  bound.mark = &qvhost::transient_mark;
  bound.release = &qvhost::transient_release;
}
