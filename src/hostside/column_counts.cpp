// Column counts of a chunk (column_counts.h).
#include "column_counts.h"

#include <cmath>

namespace qvhost {

namespace {

template <typename Acc>
void count_columns(const double *x, std::size_t n, const int *cols,
                   std::size_t k, double *obs, double *sums) {
  for (std::size_t j = 0; j < k; j++) {
    const double *col = x + static_cast<std::size_t>(cols[j]) * n;
    Acc sum = 0;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < n; i++) {
      if (!std::isnan(col[i])) {
        seen++;
        sum += col[i];
      }
    }
    obs[j] = static_cast<double>(seen);
    sums[j] = static_cast<double>(sum);
  }
}

}  // namespace

void column_counts(const double *x, std::size_t n, const int *cols,
                   std::size_t k, bool extended, double *obs, double *sums) {
  if (extended)
    count_columns<long double>(x, n, cols, k, obs, sums);
  else
    count_columns<double>(x, n, cols, k, obs, sums);
}

}  // namespace qvhost
