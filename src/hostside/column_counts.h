// Column counts of a chunk: which candidate columns hold values that are not
// finite, how many values of each column are observed, and their sum, as the screen reports them for dosages (freq,
// mac, missing_rate) and uses them to tell missing values from infinite
// ones.
#ifndef QUOLVIN_HOSTSIDE_COLUMN_COUNTS_H
#define QUOLVIN_HOSTSIDE_COLUMN_COUNTS_H

#include <cstddef>

namespace qvhost {

// column_counts: for each column cols[j] of x, the number of its values
// that are not NaN (R's NA included) and their sum.
//
//   x        in   column-major n x (at least max(cols)+1) matrix
//   n        in   rows of x (its column stride)
//   cols     in   k zero-based column indices of x
//   k        in   number of columns counted
//   extended in   whether the sums accumulate in long double
//   obs      out  k counts, as doubles
//   sums     out  k sums
//
// Each sum is the one R's colSums(na.rm = TRUE) makes: starting from zero,
// every value that is not NaN is added in row order, in long double when
// 'extended' (R built with long double, capabilities("long.double")) and in
// double otherwise, and the total is rounded to double once. Infinite
// values are added like any other, so a column with both signs of infinity
// sums to NaN. The caller guarantees the index ranges.
void column_counts(const double *x, std::size_t n, const int *cols,
                   std::size_t k, bool extended, double *obs, double *sums);

// nonfinite_columns: which of the k columns of x hold a value that is not
// finite (NaN, R's NA or an infinity), as the screen finds the candidates
// that it cannot fit as they are.
//
//   x        in   column-major n x k matrix
//   n        in   rows of x
//   k        in   columns of x
//   flags    out  k flags: 1 where the column holds such a value, else 0
//
// The scan multiplies each value by zero and sums the products, which is
// NaN exactly when one of the values is not finite; nothing is written
// but the flags.
void nonfinite_columns(const double *x, std::size_t n, std::size_t k,
                       int *flags);

}  // namespace qvhost

#endif
