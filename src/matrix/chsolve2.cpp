// Solve with the generalized L*D*L' factor.
#include "quolvin64.h"

extern "C" void chsolve2(rowmat m, int n, double *y) {
  // An empty system has nothing to solve; returning here also keeps n - 1
  // from overflowing for the most negative order.
  if (n <= 0) return;

  // Forward substitution with the unit lower factor, z = inv(L) * y. The
  // columns of dropped pivots take part too, with their stored entries.
  for (int i = 1; i < n; i++) {
    double t = y[i];
    for (int j = 0; j < i; j++) t = t - y[j] * m[i][j];
    y[i] = t;
  }
  // Back substitution with D and L', x = inv(D) * inv(L') * z over the kept
  // pivots. A zero pivot (either sign) was dropped: its component is +0. A
  // NaN pivot is divided by.
  for (int i = n - 1; i >= 0; i--) {
    if (m[i][i] == 0.0) {
      y[i] = 0.0;
      continue;
    }
    double t = y[i] / m[i][i];
    for (int j = i + 1; j < n; j++) t = t - y[j] * m[j][i];
    y[i] = t;
  }
}
