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

void nonfinite_columns(const double *x, std::size_t n, std::size_t k,
                       int *flags) {
  // v * 0 is 0 (of either sign) for every finite v and NaN for NaN and
  // the infinities, so a sum of such products is NaN exactly when the
  // column holds a value that is not finite. Four sums, each over every
  // fourth value, keep the additions independent; no value is changed.
  for (std::size_t j = 0; j < k; j++) {
    const double *col = x + j * n;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      s0 += col[i] * 0.0;
      s1 += col[i + 1] * 0.0;
      s2 += col[i + 2] * 0.0;
      s3 += col[i + 3] * 0.0;
    }
    for (; i < n; i++) s0 += col[i] * 0.0;
    flags[j] = std::isnan(s0) || std::isnan(s1) || std::isnan(s2) ||
               std::isnan(s3);
  }
}

}  // namespace qvhost
