/*
 * Factors a small symmetric matrix, then solves and inverts from that same factor, so call order
 * matters.
 */
#include <gtest/gtest.h>
#include "quolvin64.h"
#include "test_alloc.h"
TEST(Smoke, TwoByTwo) {
  // The expected values fit 4, 2, 2, 3, so the 99 must not affect them.
  double a[4] = {4, 2, 99, 3};
  rowmat m = dmatrix(a, 2, 2);
  EXPECT_EQ(cholesky2(m, 2, 1e-9), 2);
  double y[2] = {1, 1};
  chsolve2(m, 2, y);
  EXPECT_EQ(y[0], 0.125); EXPECT_EQ(y[1], 0.25);
  chinv2(m, 2);
  // Determinant 8 gives 3/8, -2/8 and 4/8; m[1][0] keeps the inverted factor's -0.5.
  EXPECT_EQ(m[0][0], 0.375); EXPECT_EQ(m[0][1], -0.25); EXPECT_EQ(m[1][1], 0.5); EXPECT_EQ(m[1][0], -0.5);
  testalloc::transient_release();
}
