// Generalized L*D*L' factorization with pivots dropped below a relative
// tolerance.
#include "quolvin64.h"

extern "C" int cholesky2(rowmat m, int n, double toler) {
  if (n <= 0) return 0;

  // Mirror the upper triangle into the lower one and find the largest
  // diagonal element. maxdiag starts at 0, so a matrix without a positive
  // diagonal element gets threshold 0, and NaN never wins the comparison.
  double maxdiag = 0.0;
  for (int i = 0; i < n; i++) {
    if (m[i][i] > maxdiag) maxdiag = m[i][i];
    for (int j = i + 1; j < n; j++) m[j][i] = m[i][j];
  }

  const double threshold = toler * maxdiag;
  int rank = 0;
  int sign = 1;
  for (int i = 0; i < n; i++) {
    const double d = m[i][i];
    if (d < threshold) {
      // Dropped: the pivot becomes +0 and its column keeps the reduced,
      // undivided entries; nothing later is reduced by it. A pivot equal to
      // the threshold fails this test and is kept.
      m[i][i] = 0.0;
      if (d < threshold * -8.0) sign = -1;
      continue;
    }
    // Kept, a NaN pivot included.
    rank++;
    for (int j = i + 1; j < n; j++) {
      const double t = m[j][i] / d;
      m[j][i] = t;
      m[j][j] = m[j][j] - (t * t) * d;
      // m[k][i] is still undivided here: row k's multiplier is formed only
      // when j reaches k.
      for (int k = j + 1; k < n; k++) m[k][j] = m[k][j] - m[k][i] * t;
    }
  }
  return rank * sign;
}
