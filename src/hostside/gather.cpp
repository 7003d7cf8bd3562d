#include "gather.h"

#include <cstdint>
#include <cstring>

namespace qvhost {

void gather_double(const double *src, std::size_t n_src, const int *rows,
                   std::size_t n_out, const int *cols, std::size_t k,
                   double *out) {
  // The values are moved as 64-bit words, which keeps every NaN's payload
  // (R's NA among them); four at a time, so that the loop's own
  // instructions are spread over four copies.
  for (std::size_t j = 0; j < k; j++) {
    const double *col = src + static_cast<std::size_t>(cols[j]) * n_src;
    double *dst = out + j * n_out;
    std::size_t i = 0;
    for (; i + 4 <= n_out; i += 4) {
      std::uint64_t w0, w1, w2, w3;
      std::memcpy(&w0, col + rows[i], sizeof w0);
      std::memcpy(&w1, col + rows[i + 1], sizeof w1);
      std::memcpy(&w2, col + rows[i + 2], sizeof w2);
      std::memcpy(&w3, col + rows[i + 3], sizeof w3);
      std::memcpy(dst + i, &w0, sizeof w0);
      std::memcpy(dst + i + 1, &w1, sizeof w1);
      std::memcpy(dst + i + 2, &w2, sizeof w2);
      std::memcpy(dst + i + 3, &w3, sizeof w3);
    }
    for (; i < n_out; i++) std::memcpy(dst + i, col + rows[i], sizeof(double));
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
