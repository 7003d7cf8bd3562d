// Row-pointer views over contiguous doubles.
#include <cstddef>

#include "quolvin64.h"
#include "transient.h"

extern "C" rowmat dmatrix(double *data, int row_len, int n_rows) {
  rowmat rows = reinterpret_cast<rowmat>(
      quolvin::transient_alloc(n_rows, static_cast<int>(sizeof(double *))));
  // The stride is widened before the multiply, so i * row_len cannot wrap.
  const std::ptrdiff_t stride = row_len;
  for (int i = 0; i < n_rows; i++) rows[i] = data + i * stride;
  return rows;
}
