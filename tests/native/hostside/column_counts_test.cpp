// Column counts of a chunk: the non-finite scan flags exactly the columns
// with a NaN, NA or infinity (not those whose sum only overflows), and the
// counts sum the observed values in row order, in long double or double.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "column_counts.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();

double r_na() {
  const std::uint64_t bits = 0x7ff00000000007a2u;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

TEST(NonfiniteColumns, FlagsTheColumnsWithAValueThatIsNotFinite) {
  struct Case {
    const char *what;
    std::vector<double> column;
    int flag;
  };
  const std::vector<Case> cases = {
      {"plain", {1, -2, 0.5}, 0},
      {"largest doubles", {DBL_MAX, -DBL_MAX, DBL_MAX}, 0},  // sum overflows
      {"R's NA last", {1, 2, r_na()}, 1},
      {"NaN first", {std::nan(""), 2, 3}, 1},
      {"infinity", {1, inf, 3}, 1},
      {"minus infinity", {-inf, 2, 3}, 1},
      {"subnormal and zeros", {4.9e-324, -0.0, 0.0}, 0},
  };
  std::vector<double> x;
  for (const Case &c : cases) x.insert(x.end(), c.column.begin(), c.column.end());
  std::vector<int> flags(cases.size(), -1);
  qvhost::nonfinite_columns(x.data(), 3, cases.size(), flags.data());
  for (std::size_t j = 0; j < cases.size(); j++)
    EXPECT_EQ(flags[j], cases[j].flag) << cases[j].what;
}

TEST(ColumnCounts, SumTheObservedValuesInRowOrder) {
  // 1 followed by ten values of 1e-16: summed in double each addition
  // rounds back to 1; in long double they add up.
  std::vector<double> x(11, 1e-16);
  x[0] = 1.0;
  x.push_back(r_na());
  x.push_back(2.0);
  x.insert(x.end(), 9, std::nan(""));  // second column: 2 and NA/NaN
  const std::vector<int> cols = {1, 0};
  double obs[2], sums[2];
  qvhost::column_counts(x.data(), 11, cols.data(), 2, false, obs, sums);
  EXPECT_EQ(obs[0], 1.0);
  EXPECT_EQ(sums[0], 2.0);
  EXPECT_EQ(obs[1], 11.0);
  EXPECT_EQ(sums[1], 1.0);
  qvhost::column_counts(x.data(), 11, cols.data(), 2, true, obs, sums);
  long double wide = 1.0L;
  for (int i = 0; i < 10; i++) wide += 1e-16;
  EXPECT_EQ(sums[1], static_cast<double>(wide));
  if (sizeof(long double) > sizeof(double)) EXPECT_GT(sums[1], 1.0);
}

}  // namespace
