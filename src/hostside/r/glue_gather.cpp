// .Call glue of the chunk gather (gather.h) and of the column counts
// (column_counts.h).
#include <climits>

#include "../column_counts.h"
#include "../gather.h"
#include "glue.h"

// qvh_gather(x, rows, cols, into): the rows 'rows' (one-based, in the order
// given; NULL for all rows in order) of the columns 'cols' (one-based) of
// the double, integer or logical matrix x, as a double matrix of
// length(rows) x length(cols). Integer and logical NA become NA_real_, as
// storage.mode<- "double" makes them. The result is written into 'into'
// when that is a double matrix of this shape (see chunk_matrix()).
extern "C" SEXP qvh_gather(SEXP x, SEXP rows, SEXP cols, SEXP into) {
  const char *routine = "qvh_gather";
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || Rf_length(dim) != 2)
    Rf_error("%s: 'x' must be a matrix", routine);
  int type = TYPEOF(x);
  if (type != REALSXP && type != INTSXP && type != LGLSXP)
    Rf_error("%s: 'x' must be a double, integer or logical matrix", routine);
  R_xlen_t n_src = INTEGER(dim)[0];
  R_xlen_t n_col = INTEGER(dim)[1];
  R_xlen_t n_out = n_src, k = 0;
  const int *row_index = nullptr;
  if (!Rf_isNull(rows)) {
    row_index = qvhost::zero_based(rows, n_src, routine, "rows", &n_out);
  } else {
    int *all = reinterpret_cast<int *>(R_alloc(n_src > 0 ? n_src : 1, sizeof(int)));
    for (R_xlen_t i = 0; i < n_src; i++) all[i] = static_cast<int>(i);
    row_index = all;
  }
  const int *col_index = qvhost::zero_based(cols, n_col, routine, "cols", &k);
  if (n_out > INT_MAX || k > INT_MAX)
    Rf_error("%s: the chunk has too many rows or columns", routine);
  SEXP out = PROTECT(qvhost::chunk_matrix(into, static_cast<int>(n_out),
                                          static_cast<int>(k)));
  std::size_t ns = static_cast<std::size_t>(n_src);
  std::size_t no = static_cast<std::size_t>(n_out);
  std::size_t kk = static_cast<std::size_t>(k);
  if (type == REALSXP)
    qvhost::gather_double(REAL(x), ns, row_index, no, col_index, kk, REAL(out));
  else
    qvhost::gather_int(type == INTSXP ? INTEGER(x) : LOGICAL(x), ns, row_index,
                       no, col_index, kk, NA_INTEGER, NA_REAL, REAL(out));
  UNPROTECT(1);
  return out;
}

// qvh_column_counts(x, cols, extended): list(obs, sums) of the columns
// 'cols' (one-based) of the double matrix x: each column's number of values
// that are not NA or NaN, as a double, and their sum as colSums(na.rm =
// TRUE) makes it (see column_counts.h); 'extended' says whether R sums in
// long double.
extern "C" SEXP qvh_column_counts(SEXP x, SEXP cols, SEXP extended) {
  const char *routine = "qvh_column_counts";
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(x) != REALSXP || TYPEOF(dim) != INTSXP || Rf_length(dim) != 2)
    Rf_error("%s: 'x' must be a double matrix", routine);
  if (TYPEOF(extended) != LGLSXP || Rf_xlength(extended) != 1 ||
      LOGICAL(extended)[0] == NA_LOGICAL)
    Rf_error("%s: 'extended' must be TRUE or FALSE", routine);
  R_xlen_t k = 0;
  const int *col_index =
      qvhost::zero_based(cols, INTEGER(dim)[1], routine, "cols", &k);
  const char *names[] = {"obs", "sums"};
  SEXP out = PROTECT(qvhost::named_list(2, names));
  SEXP obs = Rf_allocVector(REALSXP, k);
  SET_VECTOR_ELT(out, 0, obs);
  SEXP sums = Rf_allocVector(REALSXP, k);
  SET_VECTOR_ELT(out, 1, sums);
  qvhost::column_counts(REAL(x), static_cast<std::size_t>(INTEGER(dim)[0]),
                        col_index, static_cast<std::size_t>(k),
                        LOGICAL(extended)[0] != 0, REAL(obs), REAL(sums));
  UNPROTECT(1);
  return out;
}

// qvh_nonfinite_columns(x): the one-based indices of the columns of the
// double matrix x that hold a value that is not finite (NA, NaN or an
// infinity), as which(!is.finite(colSums(x))) finds them, unless a column's
// sum overflows (see nonfinite_columns() in column_counts.h).
extern "C" SEXP qvh_nonfinite_columns(SEXP x) {
  const char *routine = "qvh_nonfinite_columns";
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(x) != REALSXP || TYPEOF(dim) != INTSXP || Rf_length(dim) != 2)
    Rf_error("%s: 'x' must be a double matrix", routine);
  int n = INTEGER(dim)[0], k = INTEGER(dim)[1];
  int *flags = reinterpret_cast<int *>(R_alloc(k > 0 ? k : 1, sizeof(int)));
  qvhost::nonfinite_columns(REAL(x), static_cast<std::size_t>(n),
                            static_cast<std::size_t>(k), flags);
  int count = 0;
  for (int j = 0; j < k; j++) count += flags[j];
  SEXP out = PROTECT(Rf_allocVector(INTSXP, count));
  for (int j = 0, at = 0; j < k; j++)
    if (flags[j]) INTEGER(out)[at++] = j + 1;
  UNPROTECT(1);
  return out;
}
