// Tests of the symmetric matrix kit: dmatrix, cholesky2, chsolve2, chinv2.
//
// Hand-worked cases are compared bit for bit (any NaN matches any NaN, and
// the sign of zero counts); their expectations were derived by carrying out
// the elimination, substitution and inversion steps by hand, one rounded
// operation at a time. Random matrices are checked against the algebra
// (A*G*A = A, A*G = I) to a tolerance and against themselves bit for bit.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "quolvin64.h"
#include "test_alloc.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Same value to the bit, except that every NaN matches every NaN (the
// payload of a NaN made by 0/0 is the processor's business).
bool same(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return bits(a) == bits(b);
}

std::string show(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g (%a)", x, x);
  return buf;
}

::testing::AssertionResult same_vec(const std::vector<double> &got,
                                    const std::vector<double> &want) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure()
           << "length " << got.size() << ", expected " << want.size();
  for (std::size_t i = 0; i < got.size(); i++)
    if (!same(got[i], want[i]))
      return ::testing::AssertionFailure()
             << "element " << i << " is " << show(got[i]) << ", expected "
             << show(want[i]);
  return ::testing::AssertionSuccess();
}

// An n-by-n matrix in one contiguous block, viewed through dmatrix with row
// length n, as the fit driver lays its matrices.
struct square {
  int n;
  std::vector<double> data;
  rowmat m;
  explicit square(int order)
      : n(order), data(static_cast<std::size_t>(order) * order, 0.0) {
    m = dmatrix(data.data(), n, n);
  }
  std::vector<double> upper() const {  // strict upper triangle, row by row
    std::vector<double> v;
    for (int i = 0; i < n; i++)
      for (int j = i + 1; j < n; j++) v.push_back(m[i][j]);
    return v;
  }
  std::vector<double> upper_diag() const {  // upper triangle and diagonal
    std::vector<double> v;
    for (int i = 0; i < n; i++)
      for (int j = i; j < n; j++) v.push_back(m[i][j]);
    return v;
  }
  std::vector<double> diag() const {
    std::vector<double> v;
    for (int i = 0; i < n; i++) v.push_back(m[i][i]);
    return v;
  }
  std::vector<double> lower() const {  // strict lower triangle, row by row
    std::vector<double> v;
    for (int i = 0; i < n; i++)
      for (int j = 0; j < i; j++) v.push_back(m[i][j]);
    return v;
  }
};

// What the strict lower triangle holds before cholesky2.
enum class lower_fill { mirror, nans, junk };

const char *name_of(lower_fill f) {
  switch (f) {
    case lower_fill::mirror: return "mirror";
    case lower_fill::nans: return "NaN";
    case lower_fill::junk: return "junk";
  }
  return "?";
}

// Fills the upper triangle and diagonal from a(i, j), j >= i, and the strict
// lower triangle as asked.
template <class F>
void fill(square &s, F a, lower_fill how) {
  for (int i = 0; i < s.n; i++)
    for (int j = i; j < s.n; j++) s.m[i][j] = a(i, j);
  for (int i = 0; i < s.n; i++)
    for (int j = 0; j < i; j++) {
      switch (how) {
        case lower_fill::mirror: s.m[i][j] = s.m[j][i]; break;
        case lower_fill::nans: s.m[i][j] = nan; break;
        case lower_fill::junk:
          s.m[i][j] = ((i + j) % 2 == 0) ? 1e300 : -1.5e-300 * (i + j);
          break;
      }
    }
}

class MatrixKit : public ::testing::Test {
 protected:
  void TearDown() override { testalloc::transient_release(); }
};

// ---------------------------------------------------------------------------
// Hand-worked cases.

struct kit_case {
  const char *name;
  int n;
  double toler;
  std::vector<double> input;     // upper triangle and diagonal, row by row
  int code;                      // rank code from cholesky2
  std::vector<double> pivots;    // factor: diagonal
  std::vector<double> mults;     // factor: strict lower triangle, row by row
  std::vector<double> rhs;       // right-hand side for chsolve2
  std::vector<double> solution;  // what chsolve2 makes of it
  std::vector<double> inverse;   // chinv2: upper triangle and diagonal
};

const std::vector<kit_case> &worked_cases() {
  static const std::vector<kit_case> cases = {
      // d(1) = 3 - 0.5^2 * 4 = 2.
      {"positive definite 2x2", 2, 1e-9, {4, 2, 3},
       2, {4, 2}, {0.5},
       {1, 1}, {0.125, 0.25},
       {0.375, -0.25, 0.5}},
      // Reduced pivot 1 - 1 = 0 is dropped; its column keeps l = 1.
      {"exactly dependent pair", 2, 1e-9, {1, 1, 1},
       1, {1, 0.0}, {1},
       {2, 3}, {2, 0.0},
       {1, 0.0, 0.0}},
      // Column 1 is twice column 0: its reduced pivot and its reduced entry
      // in row 2 are both exactly 0.
      {"dependent middle column", 3, 1e-9, {1, 2, 3, 4, 6, 10},
       2, {1, 0.0, 1}, {2, 3, 0.0},
       {1, 1, 1}, {7, 0.0, -2},
       {10, 0.0, -3, 0.0, 0.0, 1}},
      // Threshold 1e-9 drops the positive pivot 1e-12; its column keeps
      // 1e-7, which the forward pass still subtracts.
      {"small positive pivot dropped", 2, 1e-9, {1e-12, 1e-7, 1},
       1, {0.0, 1}, {1e-7},
       {1, 1}, {0.0, 1.0 - 1e-7},
       {0.0, 0.0, 1}},
      // Reduced pivot 1e-9 - 0 equals threshold 1e-9 * 1 and is kept. The
      // negated zero multiplier makes the off-diagonal of the inverse -0.
      {"pivot at the threshold kept", 2, 1e-9, {1, 0, 1e-9},
       2, {1, 1e-9}, {0.0},
       {1, 1}, {1, 1.0 / 1e-9},
       {1, -0.0, 1.0 / 1e-9}},
      {"clearly negative pivot", 2, 1e-9, {1, 0, -1},
       -1, {1, 0.0}, {0.0},
       {1, 1}, {1, 0.0},
       {1, 0.0, 0.0}},
      // -8e-9 is below the threshold 1e-9 but equal to, not below, -8 times
      // it (both are 8 * 1e-9 exactly): dropped, sign kept.
      {"negative pivot at -8 times the threshold", 2, 1e-9, {1, 0, -8e-9},
       1, {1, 0.0}, {0.0},
       {1, 1}, {1, 0.0},
       {1, 0.0, 0.0}},
      {"order 1, positive", 1, 1e-9, {5},
       1, {5}, {},
       {5}, {1},
       {1.0 / 5.0}},
      // Threshold 0 and 0 is not below it: kept, code 1.
      {"order 1, zero", 1, 1e-9, {0},
       1, {0.0}, {},
       {7}, {0.0},
       {0.0}},
      // Threshold 0; -3 < -8 * 0 sets the sign, but rank 0 times -1 is 0.
      {"order 1, negative", 1, 1e-9, {-3},
       0, {0.0}, {},
       {7}, {0.0},
       {0.0}},
      {"toler above 1 drops the largest", 1, 2, {5},
       0, {0.0}, {},
       {7}, {0.0},
       {0.0}},
      // No positive diagonal element: the threshold is 1 * 0, not 1 * -3,
      // so -3 is dropped.
      {"threshold from a negative diagonal is 0", 1, 1, {-3},
       0, {0.0}, {},
       {7}, {0.0},
       {0.0}},
      // Threshold 0 keeps the zero pivot 0 and divides by it: 0/0 = NaN
      // reaches every later entry of the factor.
      {"all-zero order 3", 3, 1e-9, {0, 0, 0, 0, 0, 0},
       3, {0.0, nan, nan}, {nan, nan, nan},
       {1, 1, 1}, {0.0, nan, nan},
       {0.0, 0.0, 0.0, nan, nan, nan}},
      {"toler 0 keeps a zero pivot", 2, 0, {0, 0, 1},
       2, {0.0, nan}, {nan},
       {1, 1}, {0.0, nan},
       {0.0, 0.0, nan}},
      // Threshold -1: -0.5 is kept; chsolve2 divides by it, chinv2 leaves
      // it alone.
      {"negative toler keeps a negative pivot", 2, -1, {1, 0, -0.5},
       2, {1, -0.5}, {0.0},
       {1, 1}, {1, -2},
       {1, 0.0, -0.5}},
      // Threshold NaN: no comparison with it holds, so nothing is dropped.
      {"NaN toler keeps a zero pivot", 2, nan, {1, 1, 1},
       2, {1, 0.0}, {1},
       {2, 3}, {2, 0.0},
       {1, 0.0, 0.0}},
      {"NaN toler keeps a negative pivot", 2, nan, {1, 0, -1},
       2, {1, -1}, {0.0},
       {1, 1}, {1, -1},
       {1, 0.0, -1}},
      // The threshold is 1e-9 * 1 (not NaN), so pivot 0 is dropped; the NaN
      // pivot is kept and makes pivot 2 NaN.
      {"NaN diagonal element", 3, 1e-9, {1e-12, 1e-7, 0, nan, 2, 1},
       2, {0.0, nan, nan}, {1e-7, 0.0, nan},
       {1, 1, 1}, {0.0, nan, nan},
       {0.0, 0.0, 0.0, nan, nan, nan}},
      // A NaN after the largest element leaves the threshold at 1e-9, so
      // 1e-12 is still dropped.
      {"NaN as the last diagonal element", 3, 1e-9, {1, 0, 0, 1e-12, 0, nan},
       2, {1, 0.0, nan}, {0.0, 0.0, 0.0},
       {1, 1, 1}, {nan, 0.0, nan},
       {nan, 0.0, nan, 0.0, 0.0, nan}},
      {"NaN in the strict upper triangle", 2, 1e-9, {1, nan, 2},
       2, {1, nan}, {nan},
       {1, 1}, {nan, nan},
       {nan, nan, nan}},
      // Entries that are not exact in binary, so that every result depends
      // on the order of the rounded operations: (t * t) * d for the pivot
      // update, the undivided entry times the multiplier for the others,
      // y / d before the back substitution, t = F(j, i) / d(j) first in the
      // inverse. Worked one rounded operation at a time.
      {"inexact entries, each operation rounded in turn", 3, 1e-9,
       {2.2, 0.3, -0.9, 2.4, -0.6, 1.8},
       3, {0x1.199999999999ap+1, 0x1.2df6b0df6b0dfp+1, 0x1.55d39b602f5a4p+0},
       {0x1.1745d1745d174p-3, -0x1.a2e8ba2e8ba2ep-2, -0x1.9e55d39b602f6p-3},
       {1, 1, 1},
       {0x1.b6db6db6db6dcp-1, 0x1.364d9364d9366p-1, 0x1.2fa7578cbe9d7p+0},
       {0x1.2492492492492p-1, 0.0, 0x1.2492492492492p-2,
        0x1.d1745d1745d18p-2, 0x1.364d9364d9366p-3, 0x1.7f7225adfdc8ap-1}},
  };
  return cases;
}

TEST_F(MatrixKit, WorkedCasesFactorSolveAndInvertToTheBit) {
  for (const kit_case &c : worked_cases()) {
    for (lower_fill how :
         {lower_fill::mirror, lower_fill::nans, lower_fill::junk}) {
      SCOPED_TRACE(std::string(c.name) + ", lower triangle " + name_of(how));
      square s(c.n);
      std::size_t at = 0;
      std::vector<std::vector<double>> a(c.n, std::vector<double>(c.n));
      for (int i = 0; i < c.n; i++)
        for (int j = i; j < c.n; j++) a[i][j] = c.input[at++];
      fill(s, [&](int i, int j) { return a[i][j]; }, how);
      const std::vector<double> upper_in = s.upper();

      EXPECT_EQ(cholesky2(s.m, c.n, c.toler), c.code);
      EXPECT_TRUE(same_vec(s.diag(), c.pivots)) << "pivots";
      EXPECT_TRUE(same_vec(s.lower(), c.mults)) << "strict lower triangle";
      // Never written, so even NaN payloads survive.
      const std::vector<double> upper_out = s.upper();
      for (std::size_t k = 0; k < upper_in.size(); k++)
        EXPECT_EQ(bits(upper_out[k]), bits(upper_in[k])) << "upper " << k;

      const std::vector<double> factor = s.data;
      std::vector<double> y = c.rhs;
      chsolve2(s.m, c.n, y.data());
      EXPECT_TRUE(same_vec(y, c.solution)) << "chsolve2";
      EXPECT_EQ(std::memcmp(s.data.data(), factor.data(),
                            factor.size() * sizeof(double)),
                0)
          << "chsolve2 changed the factor";

      chinv2(s.m, c.n);
      EXPECT_TRUE(same_vec(s.upper_diag(), c.inverse)) << "chinv2";
    }
  }
}

void check_order_does_nothing(int n) {
  // A 2x2 storage that every routine would change if it ran.
  square s(2);
  const double start[4] = {4, nan, 2, 3};
  std::memcpy(s.data.data(), start, sizeof start);
  const std::vector<double> before = s.data;
  std::vector<double> y = {1, 1};

  EXPECT_EQ(cholesky2(s.m, n, 1e-9), 0);
  chsolve2(s.m, n, y.data());
  chinv2(s.m, n);
  EXPECT_EQ(std::memcmp(s.data.data(), before.data(),
                        before.size() * sizeof(double)),
            0);
  EXPECT_EQ(bits(y[0]), bits(1.0));
  EXPECT_EQ(bits(y[1]), bits(1.0));

  // Nothing is read either: null addresses are never followed.
  EXPECT_EQ(cholesky2(nullptr, n, 1e-9), 0);
  chsolve2(nullptr, n, nullptr);
  chinv2(nullptr, n);
}

TEST_F(MatrixKit, OrderZeroOrBelowReadsAndWritesNothing) {
  for (int n : {0, -1, -7}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    check_order_does_nothing(n);
  }
}

// The most negative order is an order below 0 like any other; a loop bound
// such as n - 1 would overflow on it.
TEST_F(MatrixKit, MostNegativeOrderReadsAndWritesNothing) {
  check_order_does_nothing(INT_MIN);
}

// ---------------------------------------------------------------------------
// Random matrices.

// Uniform on [-1, 1) from the raw 64-bit generator, so that the same seed
// gives the same matrices with any standard library.
struct source {
  std::mt19937_64 g;
  explicit source(std::uint64_t seed) : g(seed) {}
  double uniform() {
    return static_cast<double>(g() >> 11) * 0x1.0p-52 - 1.0;
  }
  std::size_t below(std::size_t k) { return static_cast<std::size_t>(g() % k); }
};

using dense = std::vector<std::vector<double>>;

// A = B*B' for B with n rows and r columns. Exactly r rows of B, at random
// positions, are independent random rows; every other row is a random
// combination of the independent rows above it (all zero when there are
// none), so the dependent columns of A can fall anywhere, first column
// included. kept[i] says whether row i is independent.
dense semidefinite(source &rnd, int n, int r, std::vector<bool> &kept) {
  std::vector<int> order(n);
  for (int i = 0; i < n; i++) order[i] = i;
  for (int i = n - 1; i > 0; i--) std::swap(order[i], order[rnd.below(i + 1)]);
  kept.assign(n, false);
  for (int k = 0; k < r; k++) kept[order[k]] = true;

  dense b(n, std::vector<double>(r, 0.0));
  std::vector<int> fresh;
  for (int i = 0; i < n; i++) {
    if (kept[i]) {
      for (int l = 0; l < r; l++) b[i][l] = rnd.uniform();
      fresh.push_back(i);
    } else {
      for (int f : fresh) {
        const double c = rnd.uniform();
        for (int l = 0; l < r; l++) b[i][l] += c * b[f][l];
      }
    }
  }
  dense a(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      for (int l = 0; l < r; l++) a[i][j] += b[i][l] * b[j][l];
  return a;
}

// A = B*B' with B n-by-(n+4): positive definite and not badly conditioned.
dense definite(source &rnd, int n) {
  const int p = n + 4;
  dense b(n, std::vector<double>(p));
  for (auto &row : b)
    for (double &x : row) x = rnd.uniform();
  dense a(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      for (int l = 0; l < p; l++) a[i][j] += b[i][l] * b[j][l];
  return a;
}

dense multiply(const dense &x, const dense &y) {
  const std::size_t n = x.size();
  dense z(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++)
      for (std::size_t k = 0; k < n; k++) z[i][j] += x[i][k] * y[k][j];
  return z;
}

// The full symmetric matrix from the upper triangle and diagonal.
dense symmetric_from_upper(const square &s) {
  dense g(s.n, std::vector<double>(s.n));
  for (int i = 0; i < s.n; i++)
    for (int j = i; j < s.n; j++) g[i][j] = g[j][i] = s.m[i][j];
  return g;
}

double max_abs(const dense &x) {
  double m = 0;
  for (auto &row : x)
    for (double v : row) m = std::fmax(m, std::fabs(v));
  return m;
}

// Everything the kit produces from one input, for bit comparisons.
struct run_result {
  int code;
  std::vector<double> factor;
  std::vector<double> solution;
  std::vector<double> solution_again;
  std::vector<double> after_solves;
  std::vector<double> inverse;
  std::vector<double> upper_in, upper_out;
};

run_result run(const dense &a, const std::vector<double> &rhs, double toler,
               lower_fill how) {
  const int n = static_cast<int>(a.size());
  square s(n);
  fill(s, [&](int i, int j) { return a[i][j]; }, how);
  run_result r;
  r.upper_in = s.upper();
  r.code = cholesky2(s.m, n, toler);
  r.upper_out = s.upper();
  r.factor = s.data;
  r.solution = rhs;
  chsolve2(s.m, n, r.solution.data());
  r.solution_again = rhs;
  chsolve2(s.m, n, r.solution_again.data());
  r.after_solves = s.data;
  chinv2(s.m, n);
  r.inverse = s.data;
  return r;
}

bool identical(const std::vector<double> &x, const std::vector<double> &y) {
  if (x.size() != y.size()) return false;
  return x.empty() ||
         std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

// The bit-level promises that hold for any input: the strict upper
// triangle is not written by cholesky2, chsolve2 leaves the factor as it was
// and gives the same answer twice, and the strict lower triangle on entry
// makes no difference.
void check_bit_promises(const dense &a, const std::vector<double> &rhs,
                        double toler) {
  const run_result ref = run(a, rhs, toler, lower_fill::mirror);
  EXPECT_TRUE(identical(ref.upper_out, ref.upper_in))
      << "cholesky2 wrote the strict upper triangle";
  EXPECT_TRUE(identical(ref.after_solves, ref.factor))
      << "chsolve2 changed the factor";
  EXPECT_TRUE(identical(ref.solution_again, ref.solution))
      << "a second solve differs";
  for (lower_fill how : {lower_fill::nans, lower_fill::junk}) {
    SCOPED_TRACE(std::string("lower triangle ") + name_of(how));
    const run_result r = run(a, rhs, toler, how);
    EXPECT_EQ(r.code, ref.code);
    EXPECT_TRUE(identical(r.factor, ref.factor));
    EXPECT_TRUE(identical(r.solution, ref.solution));
    EXPECT_TRUE(identical(r.inverse, ref.inverse));
  }
}

const int sizes[] = {1, 2, 3, 4, 5, 7, 9, 12};

TEST_F(MatrixKit, SemidefiniteGivesTrueRankAndGeneralizedInverse) {
  double worst_aga = 0, worst_solve = 0;
  for (int n : sizes) {
    std::vector<int> ranks = {1, (n + 1) / 2, n - 1};
    for (int r : ranks) {
      if (r < 1 || r >= n) continue;
      for (std::uint64_t seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE("n = " + std::to_string(n) + ", rank " +
                     std::to_string(r) + ", seed " + std::to_string(seed));
        source rnd(seed * 1000 + n * 31 + r);
        std::vector<bool> kept;
        const dense a = semidefinite(rnd, n, r, kept);
        std::vector<double> y(n);
        for (double &v : y) v = rnd.uniform();

        square s(n);
        fill(s, [&](int i, int j) { return a[i][j]; }, lower_fill::nans);
        ASSERT_EQ(cholesky2(s.m, n, 1e-9), r);
        for (int i = 0; i < n; i++) {
          if (kept[i])
            EXPECT_GT(s.m[i][i], 0.0) << "pivot " << i;
          else
            EXPECT_EQ(bits(s.m[i][i]), bits(0.0)) << "pivot " << i;
        }
        std::vector<double> x = y;
        chsolve2(s.m, n, x.data());
        chinv2(s.m, n);
        const dense g = symmetric_from_upper(s);

        // Rows and columns of dropped pivots are positive zeros, and so are
        // the matching solution components.
        for (int i = 0; i < n; i++) {
          if (kept[i]) continue;
          EXPECT_EQ(bits(x[i]), bits(0.0)) << "solution " << i;
          for (int j = 0; j < n; j++)
            EXPECT_EQ(bits(g[i][j]), bits(0.0)) << "G(" << i << ", " << j << ")";
        }

        // A*G*A = A.
        const dense aga = multiply(multiply(a, g), a);
        double err = 0;
        for (int i = 0; i < n; i++)
          for (int j = 0; j < n; j++)
            err = std::fmax(err, std::fabs(aga[i][j] - a[i][j]));
        err /= max_abs(a);
        worst_aga = std::fmax(worst_aga, err);
        EXPECT_LT(err, 1e-9) << "A*G*A differs from A";

        // The dropped columns are zero up to rounding, so the solve is G*y
        // up to rounding too.
        double serr = 0, scale = 0;
        for (int i = 0; i < n; i++) {
          double gy = 0;
          for (int j = 0; j < n; j++) gy += g[i][j] * y[j];
          serr = std::fmax(serr, std::fabs(x[i] - gy));
          scale = std::fmax(scale, std::fabs(gy));
        }
        worst_solve = std::fmax(worst_solve, serr / scale);
        EXPECT_LT(serr, 1e-11 * scale) << "solve differs from G*y";

        check_bit_promises(a, y, 1e-9);
      }
    }
  }
  RecordProperty("worst_aga", show(worst_aga));
  RecordProperty("worst_solve", show(worst_solve));
}

TEST_F(MatrixKit, PositiveDefiniteGivesTheInverse) {
  double worst_inv = 0, worst_res = 0;
  for (int n : sizes) {
    for (std::uint64_t seed = 1; seed <= 6; seed++) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", seed " +
                   std::to_string(seed));
      source rnd(seed * 7919 + n);
      const dense a = definite(rnd, n);
      std::vector<double> y(n);
      for (double &v : y) v = rnd.uniform();

      square s(n);
      fill(s, [&](int i, int j) { return a[i][j]; }, lower_fill::junk);
      ASSERT_EQ(cholesky2(s.m, n, 1e-9), n);
      std::vector<double> x = y;
      chsolve2(s.m, n, x.data());
      chinv2(s.m, n);
      const dense g = symmetric_from_upper(s);

      const dense ag = multiply(a, g);
      double err = 0;
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
          err = std::fmax(err, std::fabs(ag[i][j] - (i == j ? 1.0 : 0.0)));
      worst_inv = std::fmax(worst_inv, err);
      EXPECT_LT(err, 1e-12) << "A*G differs from I";

      double res = 0;
      for (int i = 0; i < n; i++) {
        double ax = 0;
        for (int j = 0; j < n; j++) ax += a[i][j] * x[j];
        res = std::fmax(res, std::fabs(ax - y[i]));
      }
      worst_res = std::fmax(worst_res, res);
      EXPECT_LT(res, 1e-12) << "A*x differs from y";

      check_bit_promises(a, y, 1e-9);
    }
  }
  RecordProperty("worst_inv", show(worst_inv));
  RecordProperty("worst_res", show(worst_res));
}

// Not non-negative definite: the bit-level promises hold all the same, and
// the code is negative once a clearly negative pivot is dropped.
TEST_F(MatrixKit, IndefiniteInputKeepsTheBitPromises) {
  for (int n : sizes) {
    if (n < 2) continue;
    source rnd(424242 + n);
    dense a(n, std::vector<double>(n));
    for (int i = 0; i < n; i++)
      for (int j = i; j < n; j++) a[i][j] = a[j][i] = rnd.uniform();
    // Row 0 kept with pivot 1, then pivot 1 reduced to -1 - a01^2 < 0.
    a[0][0] = 1;
    a[1][1] = -1;
    std::vector<double> y(n);
    for (double &v : y) v = rnd.uniform();
    SCOPED_TRACE("n = " + std::to_string(n));
    const run_result r = run(a, y, 1e-9, lower_fill::mirror);
    EXPECT_LT(r.code, 0);
    check_bit_promises(a, y, 1e-9);
  }
}

// ---------------------------------------------------------------------------
// dmatrix.

std::intptr_t offset(const double *p, const double *base) {
  return static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(p) -
                                    reinterpret_cast<std::uintptr_t>(base)) /
         static_cast<std::intptr_t>(sizeof(double));
}

TEST_F(MatrixKit, DmatrixPlacesRowsAtTheStride) {
  struct stride_case {
    int row_len, n_rows;
  };
  // 1 << 20 times row 2048 is 2^31: past the range of a 32-bit product.
  const stride_case cases[] = {{3, 4}, {-2, 3}, {0, 3}, {1, 1}, {1 << 20, 2049}};
  std::vector<double> buffer(16);
  double *data = buffer.data() + 8;  // room on both sides
  for (const stride_case &c : cases) {
    SCOPED_TRACE("row_len " + std::to_string(c.row_len));
    rowmat rows = dmatrix(data, c.row_len, c.n_rows);
    ASSERT_NE(rows, nullptr);
    for (int i = 0; i < c.n_rows; i++)
      ASSERT_EQ(offset(rows[i], data),
                static_cast<std::intptr_t>(i) * c.row_len)
          << "row " << i;
    const auto &req = testalloc::transient_requests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].count, c.n_rows);
    EXPECT_EQ(req[0].size, 8);
    testalloc::transient_release();
  }
}

TEST_F(MatrixKit, DmatrixViewWritesThroughToTheCallersArray) {
  // A 3-by-2 column-major host matrix: row j of the view is host column j.
  double host[6] = {1, 2, 3, 4, 5, 6};
  rowmat v = dmatrix(host, 3, 2);
  EXPECT_EQ(v[0][2], 3);
  EXPECT_EQ(v[1][0], 4);
  v[1][2] = -9;
  v[0][1] = 0.5;
  const double want[6] = {1, 0.5, 3, 4, 5, -9};
  for (int i = 0; i < 6; i++) EXPECT_EQ(host[i], want[i]) << i;
  host[3] = 11;
  EXPECT_EQ(v[1][0], 11);

  // Negative stride into the middle of a buffer: rows run backwards.
  double buf[7] = {0, 1, 2, 3, 4, 5, 6};
  rowmat w = dmatrix(buf + 6, -2, 3);
  EXPECT_EQ(w[2][1], 3);
  w[1][0] = 40;
  EXPECT_EQ(buf[4], 40);

  // Stride 0: every row is the same storage.
  double one[2] = {7, 8};
  rowmat z = dmatrix(one, 0, 3);
  z[2][1] = 80;
  EXPECT_EQ(z[0][1], 80);
  EXPECT_EQ(one[1], 80);
}

TEST_F(MatrixKit, DmatrixWithNoRowsStillAsksTheAllocator) {
  double data[1] = {0};
  for (int n_rows : {0, -1, -5, INT_MIN}) {
    SCOPED_TRACE("n_rows " + std::to_string(n_rows));
    rowmat rows = dmatrix(data, 3, n_rows);
    const auto &req = testalloc::transient_requests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].count, n_rows);
    EXPECT_EQ(req[0].size, 8);
    EXPECT_EQ(testalloc::transient_live(), 1u);
    // The test allocator hands out a zero-filled block for every request
    // (at least 16 bytes for counts of 0 and below), so a stray row pointer
    // would show in its first slot.
    ASSERT_NE(rows, nullptr);
    double *first;
    std::memcpy(&first, rows, sizeof first);
    EXPECT_EQ(first, nullptr);
    testalloc::transient_release();
  }
}

TEST_F(MatrixKit, EachDmatrixCallMakesOneRequest) {
  double data[12] = {0};
  rowmat a = dmatrix(data, 3, 4);
  rowmat b = dmatrix(data, 4, 3);
  rowmat c = dmatrix(data, 2, 0);
  const auto &req = testalloc::transient_requests();
  ASSERT_EQ(req.size(), 3u);
  EXPECT_EQ(req[0].count, 4);
  EXPECT_EQ(req[1].count, 3);
  EXPECT_EQ(req[2].count, 0);
  for (const auto &q : req) EXPECT_EQ(q.size, 8);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_EQ(b[2], data + 8);
  EXPECT_EQ(a[3], data + 9);
}

}  // namespace
