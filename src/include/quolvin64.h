/*
 * quolvin64: Cox proportional-hazards fits and likelihood-ratio screens.
 *
 * Public interface of the shared module. Seven routines are exported:
 *
 *   dmatrix, cholesky2, chsolve2, chinv2   dense symmetric matrix kit, for
 *                                          native callers (counts, stride and
 *                                          tolerance by value)
 *   coxfit2_                               full Cox fit
 *   coxfitx_                               Cox fit with default strata,
 *                                          weights, offsets and tie method
 *   coxfitc_                               likelihood-ratio screen of
 *                                          candidate covariates
 *
 * The three fitting entries take every argument by address, as R's .C
 * interface passes them. Integers are 32-bit signed ("host integers"),
 * reals are IEEE doubles, and matrices are stored column by column: element
 * (i, j) of an n-by-p matrix lies at index i + j*n.
 *
 * No routine validates its arguments. Each states the limits its caller must
 * respect; the R functions of the package check them before any call.
 *
 * Every floating-point operation is rounded on its own, in the order the
 * code gives, so the same inputs give the same bits with the same exp and
 * log code, whatever the compiler, its optimization level or the path a
 * routine takes (the general pass, the one-covariate pass, the vector
 * pass). exp and log are the C library's, which may choose its code by
 * processor. NaN outputs are the one exception to the bits: they are
 * equal as NaN, not by payload. Where two different NaNs meet (say R's
 * NA, a NaN with a payload, and a NaN made by 0/0), which one an operation
 * returns depends on the order of its operands and on the hardware, and
 * two paths may return different ones.
 */
#ifndef QUOLVIN64_H
#define QUOLVIN64_H

/* Default visibility marks the seven routines for ELF and Mach-O linkers;
 * Windows DLLs export through the module definition file instead, and
 * MinGW's GCC warns about the attribute there. */
#if defined(__GNUC__) && !defined(_WIN32)
#define QUOLVIN_EXPORT __attribute__((visibility("default")))
#else
#define QUOLVIN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Row-pointer matrix: an array of row addresses. Element (r, c) is
 * rows[r][c]. Laid over a column-major n-by-p host matrix with row length n,
 * row j is host column j, so element (j, i) is host element (i, j): the
 * view's upper triangle is the host's lower triangle.
 */
typedef double **rowmat;

/*
 * dmatrix: lay a row-pointer matrix over contiguous doubles.
 *
 *   data     in   address of the first double; the view copies nothing, so
 *                 writing through it writes the caller's array
 *   row_len  in   signed distance between row starts, in doubles; widened
 *                 to address width before it is multiplied, so 0 makes every
 *                 row start at data and a negative stride runs backwards
 *   n_rows   in   number of rows
 *
 * Returns an array of n_rows row addresses, row i at data + i*row_len. The
 * array comes from the host's transient allocator (R's S_alloc), which is
 * asked for n_rows elements of pointer size for every n_rows, 0 and negative
 * included; the host reclaims it when its foreign call returns and the
 * library never frees it. With n_rows <= 0 no pointer is written and the
 * allocator's answer is returned unread; it must not be dereferenced.
 */
QUOLVIN_EXPORT rowmat dmatrix(double *data, int row_len, int n_rows);

/*
 * cholesky2: generalized L*D*L' factorization of a symmetric matrix, in
 * place, in the natural row order and without row exchanges.
 *
 *   rows   in/out  n-by-n row-pointer matrix. On entry the upper triangle and
 *                  the diagonal hold A; the strict lower triangle is not read
 *                  (it is overwritten with the mirror of the upper one first).
 *                  On return the diagonal holds the pivots d(i), positive
 *                  zero for a dropped pivot; the strict lower triangle holds
 *                  the multipliers l(j, i) in the columns of kept pivots and
 *                  the reduced, undivided entries in the columns of dropped
 *                  ones; the strict upper triangle is never written.
 *   n      in      order; n <= 0 reads and writes nothing and returns 0
 *   toler  in      relative pivot tolerance
 *
 * A pivot is dropped when its reduced value is strictly below
 * threshold = toler * max(0, largest diagonal element of A). A pivot equal to
 * the threshold is kept, so with threshold 0 an exactly zero pivot is kept
 * and divided by. A dropped pivot's row and column take no further part in
 * the elimination: the kept pivots factorize the submatrix of kept rows and
 * columns exactly. NaN pivots are never dropped and NaN never sets the
 * threshold.
 *
 * Returns the rank code: the number of kept pivots, negated when some
 * dropped pivot lay below -8 * threshold (A is not non-negative definite).
 */
QUOLVIN_EXPORT int cholesky2(rowmat rows, int n, double toler);

/*
 * chsolve2: solve A*x = y with the factor left by cholesky2.
 *
 *   rows  in      factor of order n; only the diagonal and the strict lower
 *                 triangle are read, and nothing of it is written, so the
 *                 factor serves any number of solves
 *   n     in      order; n <= 0 leaves y untouched
 *   y     in/out  n doubles: the right-hand side on entry, x on return
 *
 * Solution components of dropped pivots are zero. When the stored columns of
 * the dropped pivots are zero (an exactly singular semi-definite A) the
 * result is G*y with G the generalized inverse that chinv2 forms; when a
 * dropped pivot's column is not zero (a small pivot rather than a zero one)
 * its share of the forward substitution stays in the result, which then
 * differs from G*y by it.
 */
QUOLVIN_EXPORT void chsolve2(rowmat rows, int n, double *y);

/*
 * chinv2: turn the factor left by cholesky2 into the (generalized) inverse.
 *
 *   rows  in/out  factor of order n on entry; on return the upper triangle
 *                 and the diagonal hold the inverse of the submatrix of kept
 *                 rows and columns, with zero rows and columns at the dropped
 *                 pivots. The strict lower triangle holds intermediate values
 *                 and is not part of the result; a caller that needs the full
 *                 matrix copies the upper triangle onto the lower one.
 *   n     in      order; n <= 0 reads and writes nothing
 *
 * For a positive-definite A with no dropped pivot the result is inv(A); for a
 * semi-definite A whose dropped columns are exact combinations of kept ones
 * it is a generalized inverse G with A*G*A = A. A negative or NaN pivot is
 * left as it is and its rows and columns hold no inverse.
 */
QUOLVIN_EXPORT void chinv2(rowmat rows, int n);

/*
 * coxfit2_: fit one Cox proportional-hazards model by Newton-Raphson with
 * step-halving. Every argument is an address. n_obs >= 1,
 * 0 <= n_var <= 32767; within each stratum the observations are sorted by
 * non-decreasing time. See coxfit/coxfit2.cpp for the argument roles and
 * the exits.
 */
QUOLVIN_EXPORT void coxfit2_(int *max_iter, int *n_obs, int *n_var,
                             double *times, int *status, double *covariates,
                             double *offsets, double *weights, int *strata,
                             double *means, double *beta, double *score,
                             double *var_matrix, double *loglik, int *flag,
                             double *work, double *conv_eps, double *chol_tol,
                             double *score_test);

/*
 * coxfitx_: coxfit2_ with unit weights, zero offsets, one stratum and
 * Efron's handling of ties; the score test is not returned. Same limits as
 * coxfit2_, and times non-decreasing over the whole array.
 */
QUOLVIN_EXPORT void coxfitx_(int *max_iter, int *n_obs, int *n_var,
                             double *times, int *status, double *covariates,
                             double *means, double *beta, double *score,
                             double *var_matrix, double *loglik, int *flag,
                             double *work, double *conv_eps, double *chol_tol);

/*
 * coxfitc_: one likelihood-ratio statistic per candidate covariate, each
 * candidate alone (mode 1) or added to base covariates (any other mode).
 * See entries/coxfitc.cpp for the argument roles and the work-area size.
 */
QUOLVIN_EXPORT void coxfitc_(int *n_obs, int *n_cand, int *n_base,
                             double *times, int *status, double *candidates,
                             double *base_covariates, int *mode, double *work,
                             double *lr_stats);

#ifdef __cplusplus
}
#endif

#endif /* QUOLVIN64_H */
