// .Call glue of the PLINK decoder (plink_decode.h).
#include <climits>

#include "../plink_decode.h"
#include "glue.h"

// qvh_plink_decode(bytes, block, n_samples, rows, into): the raw vector 'bytes'
// of whole variant blocks of 'block' bytes decoded into a double matrix of
// A1 dosages, one column per block: all samples when rows is NULL, else
// the samples 'rows' (one-based) in that order. Missing calls are NA. The
// result is written into 'into' when that is a double matrix of this shape
// (see chunk_matrix()).
extern "C" SEXP qvh_plink_decode(SEXP bytes, SEXP block, SEXP n_samples,
                                 SEXP rows, SEXP into) {
  const char *routine = "qvh_plink_decode";
  if (TYPEOF(bytes) != RAWSXP)
    Rf_error("%s: 'bytes' must be a raw vector", routine);
  if (TYPEOF(block) != INTSXP || Rf_xlength(block) != 1 ||
      TYPEOF(n_samples) != INTSXP || Rf_xlength(n_samples) != 1)
    Rf_error("%s: 'block' and 'n_samples' must be single integers", routine);
  int bl = INTEGER(block)[0], ns = INTEGER(n_samples)[0];
  if (ns == NA_INTEGER || ns < 0 || bl == NA_INTEGER || bl < 1 ||
      bl < (ns + 3) / 4)
    Rf_error("%s: %d samples do not fit blocks of %d bytes", routine, ns, bl);
  R_xlen_t len = Rf_xlength(bytes);
  if (len % bl != 0)
    Rf_error("%s: %.0f bytes are not whole blocks of %d", routine,
             static_cast<double>(len), bl);
  R_xlen_t k = len / bl, n_out = ns;
  const int *index = nullptr;
  if (!Rf_isNull(rows)) index = qvhost::zero_based(rows, ns, routine, "rows", &n_out);
  if (k > INT_MAX) Rf_error("%s: too many variant blocks", routine);
  SEXP out = PROTECT(qvhost::chunk_matrix(into, static_cast<int>(n_out),
                                          static_cast<int>(k)));
  qvhost::plink_decode(RAW(bytes), static_cast<std::size_t>(bl),
                       static_cast<std::size_t>(k),
                       static_cast<std::size_t>(ns), index,
                       static_cast<std::size_t>(n_out), NA_REAL, REAL(out));
  UNPROTECT(1);
  return out;
}
