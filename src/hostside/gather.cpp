#include "gather.h"

#include <cmath>
#include <cstdint>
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

void column_status(const double *x, std::size_t n, std::size_t k,
                   int *status) {
  const std::uint64_t exponent = 0x7ff0000000000000u;
  for (std::size_t j = 0; j < k; j++) {
    const double *col = x + j * n;
    // A value is an infinity or a NaN exactly when its exponent bits are
    // all set: one integer pass (no floating-point operation) finds the
    // columns that need a closer look.
    std::uint64_t odd = 0;
    for (std::size_t i = 0; i < n; i++) {
      std::uint64_t u;
      std::memcpy(&u, col + i, sizeof u);
      // All exponent bits set, and only then, carries into the sign bit.
      odd |= ((u & exponent) + 0x0010000000000000u) & 0x8000000000000000u;
    }
    int code = 0;
    if (!odd) {
      status[j] = 0;
      continue;
    }
    for (std::size_t i = 0; i < n; i++) {
      double v = col[i];
      if (std::isinf(v)) {
        code = 2;
        break;
      }
      if (std::isnan(v)) code = 1;
    }
    status[j] = code;
  }
}

}  // namespace qvhost
