// Generalized inverse from the L*D*L' factor.
#include "quolvin64.h"

extern "C" void chinv2(rowmat m, int n) {
  if (n <= 0) return;

  // Phase 1: invert D and the unit lower factor in place. Afterwards the
  // strict lower triangle of the columns of positive pivots holds F =
  // inv(L), the columns of skipped pivots counting as unit columns, and the
  // diagonal holds 1/d(i). Zero, negative and NaN pivots are left alone.
  for (int i = 0; i < n; i++) {
    if (!(m[i][i] > 0.0)) continue;
    m[i][i] = 1.0 / m[i][i];
    for (int j = i + 1; j < n; j++) {
      m[j][i] = -m[j][i];
      // F(j, k) += F(j, i) * F(i, k), with F(j, i) already negated.
      for (int k = 0; k < i; k++) m[j][k] = m[j][k] + m[j][i] * m[i][k];
    }
  }

  // Phase 2: G = F' * D+ * F into the upper triangle and diagonal, row by
  // row. Row i reads only the lower triangle, the diagonal of later rows and
  // the part of row i it has written itself.
  for (int i = 0; i < n; i++) {
    if (m[i][i] == 0.0) {
      // Dropped pivot: clear column i above the diagonal and row i from the
      // diagonal on.
      for (int j = 0; j < i; j++) m[j][i] = 0.0;
      for (int j = i; j < n; j++) m[i][j] = 0.0;
      continue;
    }
    for (int j = i + 1; j < n; j++) {
      const double t = m[j][i] * m[j][j];
      m[i][j] = t;
      // G(i, k) += F(j, i) / d(j) * F(j, k) for i <= k < j.
      for (int k = i; k < j; k++) m[i][k] = m[i][k] + t * m[j][k];
    }
  }
}
