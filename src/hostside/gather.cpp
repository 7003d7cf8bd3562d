#include "gather.h"

#include <cstring>

namespace qvhost {

void gather_double(const double *src, std::size_t n_src, const int *rows,
                   std::size_t n_out, const int *cols, std::size_t k,
                   double *out) {
  for (std::size_t j = 0; j < k; j++) {
    const double *col = src + static_cast<std::size_t>(cols[j]) * n_src;
    double *dst = out + j * n_out;
    for (std::size_t i = 0; i < n_out; i++) {
      // A byte copy keeps every NaN's payload (R's NA among them).
      std::memcpy(dst + i, col + rows[i], sizeof(double));
    }
  }
}

void gather_int(const int *src, std::size_t n_src, const int *rows,
                std::size_t n_out, const int *cols, std::size_t k, int na_code,
                double na, double *out) {
  for (std::size_t j = 0; j < k; j++) {
    const int *col = src + static_cast<std::size_t>(cols[j]) * n_src;
    double *dst = out + j * n_out;
    for (std::size_t i = 0; i < n_out; i++) {
      int v = col[rows[i]];
      dst[i] = v == na_code ? na : static_cast<double>(v);
    }
  }
}

}  // namespace qvhost
