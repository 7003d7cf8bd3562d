// Shared pieces of the R glue of quolvin64host: the module's entries as
// bound at load, and the checks every .Call wrapper makes before it hands
// raw pointers to a kernel.
//
// The package's R functions validate every user argument; these checks only
// keep a wrong internal call from reading or writing out of bounds, and stop
// with an R error that names the routine.
#ifndef QUOLVIN_HOSTSIDE_GLUE_H
#define QUOLVIN_HOSTSIDE_GLUE_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "../module_entries.h"

namespace qvhost {

// The module's entries, bound when the library was loaded; stops with an R
// error when the module could not be found then.
const module_entries &bound_module();

// Zero-based indices from a vector of one-based R indices (integer or
// double), each in [1, limit]; stops naming the routine and the argument
// otherwise. The result lives in R's transient storage until the .Call
// returns.
int *zero_based(SEXP index, R_xlen_t limit, const char *routine,
                const char *argument, R_xlen_t *length);

// A list of 'count' elements (NULL until set) named by 'names'. The caller
// protects it.
SEXP named_list(int count, const char **names);

// The double matrix of n x k values that a routine fills with a chunk:
// 'into' itself when it is a double matrix of exactly that shape (a block
// that the caller reuses from chunk to chunk and that nothing else holds:
// its values are overwritten), else a new matrix. Either way the result
// carries no attribute other than its dimensions. The caller protects it.
SEXP chunk_matrix(SEXP into, int n, int k);

}  // namespace qvhost

// Declarations of every routine of routines.def.
#define QVH_ROUTINE(name, n) extern "C" SEXP name(QVH_ARGS_##n);
#define QVH_ARGS_0 void
#define QVH_ARGS_1 SEXP
#define QVH_ARGS_2 SEXP, SEXP
#define QVH_ARGS_3 SEXP, SEXP, SEXP
#define QVH_ARGS_4 SEXP, SEXP, SEXP, SEXP
#define QVH_ARGS_5 SEXP, SEXP, SEXP, SEXP, SEXP
#define QVH_ARGS_6 SEXP, SEXP, SEXP, SEXP, SEXP, SEXP
#define QVH_ARGS_7 SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP
#define QVH_ARGS_8 SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP
#define QVH_ARGS_9 SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP
#define QVH_ARGS_10 SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP
#define QVH_ARGS_11 SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP
#define QVH_ARGS_12 SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP
#define QVH_ARGS_13 SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP
#include "routines.def"
#undef QVH_ROUTINE

#endif
