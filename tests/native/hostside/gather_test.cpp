// The chunk gather: every element lands at its place in the chunk, doubles
// keep their bits (NaN payloads, signed zeros), and integer NA becomes the
// caller's NA double while every other integer converts exactly.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "gather.h"

namespace {

std::uint64_t raw_bits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

double from_bits(std::uint64_t u) {
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

TEST(Gather, DoublesLandInRowAndColumnOrderWithTheirBits) {
  // 5 x 3 source, element (i, j) = 10 j + i, with a payload NaN, -0 and Inf.
  const std::size_t n = 5;
  std::vector<double> src(n * 3);
  for (std::size_t j = 0; j < 3; j++)
    for (std::size_t i = 0; i < n; i++) src[i + j * n] = 10.0 * j + i;
  const double payload_nan = from_bits(0x7ff00000000007a2u);  // R's NA
  src[3 + 2 * n] = payload_nan;
  src[0 + 2 * n] = -0.0;
  src[4 + 0 * n] = std::numeric_limits<double>::infinity();
  // Rows repeated and reversed, columns out of order and repeated.
  const std::vector<int> rows = {4, 0, 3, 3};
  const std::vector<int> cols = {2, 0, 2};
  std::vector<double> out(rows.size() * cols.size(), 99.0);
  qvhost::gather_double(src.data(), n, rows.data(), rows.size(), cols.data(),
                        cols.size(), out.data());
  for (std::size_t j = 0; j < cols.size(); j++)
    for (std::size_t i = 0; i < rows.size(); i++)
      EXPECT_EQ(raw_bits(out[i + j * rows.size()]),
                raw_bits(src[rows[i] + cols[j] * n]))
          << "row " << i << " column " << j;
  EXPECT_EQ(raw_bits(out[2]), 0x7ff00000000007a2u);
  EXPECT_EQ(raw_bits(out[1]), raw_bits(-0.0));
}

TEST(Gather, EveryChunkLengthLandsWhole) {
  // Chunks of 0 to 9 rows: the copies four at a time and the rest.
  const std::size_t n = 9;
  std::vector<double> src(n * 2);
  for (std::size_t i = 0; i < src.size(); i++) src[i] = 0.5 + i;
  for (std::size_t len = 0; len <= n; len++) {
    std::vector<int> rows(len);
    for (std::size_t i = 0; i < len; i++) rows[i] = static_cast<int>(n - 1 - i);
    const std::vector<int> cols = {1, 0};
    std::vector<double> out(len * 2 + 1, -1.0);
    qvhost::gather_double(src.data(), n, rows.data(), len, cols.data(), 2,
                          out.data());
    for (std::size_t j = 0; j < 2; j++)
      for (std::size_t i = 0; i < len; i++)
        EXPECT_EQ(out[i + j * len], src[rows[i] + cols[j] * n])
            << len << " rows, row " << i << " column " << j;
    EXPECT_EQ(out[len * 2], -1.0) << "wrote past " << len << " rows";
  }
}

TEST(Gather, IntegersConvertExactlyAndTheirNaCodeBecomesTheNaDouble) {
  const std::size_t n = 4;
  const std::vector<int> src = {INT_MAX, -7, INT_MIN, 0,  // column 0
                                1, INT_MIN + 1, 2, INT_MIN};
  const std::vector<int> rows = {3, 2, 1, 0};
  const std::vector<int> cols = {1, 0};
  const double na = from_bits(0x7ff00000000007a2u);
  std::vector<double> out(8);
  qvhost::gather_int(src.data(), n, rows.data(), 4, cols.data(), 2, INT_MIN,
                     na, out.data());
  EXPECT_EQ(raw_bits(out[0]), raw_bits(na));
  EXPECT_EQ(out[1], 2.0);
  EXPECT_EQ(out[2], -2147483647.0);
  EXPECT_EQ(out[3], 1.0);
  EXPECT_EQ(out[4], 0.0);
  EXPECT_EQ(raw_bits(out[5]), raw_bits(na));
  EXPECT_EQ(out[6], -7.0);
  EXPECT_EQ(out[7], 2147483647.0);
}

TEST(Gather, AnEmptyChunkWritesNothing) {
  const std::vector<double> src = {1.0, 2.0};
  std::vector<double> out = {5.0};
  qvhost::gather_double(src.data(), 2, nullptr, 0, nullptr, 0, out.data());
  const int row = 1;
  qvhost::gather_double(src.data(), 2, &row, 1, nullptr, 0, out.data());
  EXPECT_EQ(out[0], 5.0);
}

}  // namespace
