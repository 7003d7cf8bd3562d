// Column counts of a chunk: how many values of each candidate column are
// observed, and their sum, as the screen reports them for dosages (freq,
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

}  // namespace qvhost

#endif
