// exp with results reused for repeated arguments: every result must have
// the bits of exp itself, on both lookup units, for arguments of a few
// values in any order (the memo then holds them all), of more values than
// it holds (it replaces pairs, then gives up), and the special values,
// whose bits tell apart what compares equal (+0 and -0) and what compares
// unequal to itself (NaN).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "coxfit/exp_memo.h"
#include "same_bits.h"

namespace {

using Vec = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<quolvin::vector_unit> units() {
  std::vector<quolvin::vector_unit> u = {quolvin::vector_unit::plain};
  if (quolvin::vector_unit_available(quolvin::vector_unit::avx2))
    u.push_back(quolvin::vector_unit::avx2);
  else
    std::printf("note: no AVX2 here, only the plain lookups are tested\n");
  return u;
}

// exp through one memo, a block at a time as a pass asks for it, with
// blocks of uneven lengths so that the vector loop meets ragged ends.
Vec through_memo(const Vec &eta, quolvin::vector_unit unit,
                 quolvin::exp_memo &memo) {
  Vec out(eta.size(), -1.0);
  std::size_t at = 0;
  // Lengths 1, 38, 75, 112, then 21, 58, ...: never more than a block.
  for (int len = 1; at < eta.size();
       len = (len + 37) % (quolvin::exp_memo::block + 1)) {
    const int take = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(len), eta.size() - at));
    memo.exp_block(eta.data() + at, out.data() + at, take, unit);
    at += static_cast<std::size_t>(take);
  }
  return out;
}

TEST(ExpMemo, SameBitsAsExp) {
  std::mt19937 gen(7u);
  std::uniform_int_distribution<int> pick(0, 1000);
  std::normal_distribution<double> z(0.0, 1.0);
  auto drawn = [&](const Vec &values, int n) {
    Vec v(n);
    for (double &x : v) x = values[pick(gen) % values.size()];
    return v;
  };
  Vec continuous(900);
  for (double &x : continuous) x = z(gen);
  Vec then_continuous = drawn({0.25, -0.5, 0.0}, 300);
  then_continuous.insert(then_continuous.end(), continuous.begin(),
                         continuous.end());
  struct Case {
    std::string name;
    Vec eta;
    bool stays_on;  // the memo keeps every distinct argument
  };
  const std::vector<Case> cases = {
      {"ThreeValues", drawn({0.0, -0.1376, 0.4128}, 1000), true},
      {"OneValue", Vec(300, 1.5), true},
      {"FourValues", drawn({-3.0, 1e-300, 2.0, 709.5}, 1000), true},
      {"FiveValues", drawn({1.0, 2.0, 3.0, 4.0, 5.0}, 1000), false},
      {"SignedZerosAndSpecials",
       drawn({0.0, -0.0, kNaN, -kInf}, 1000), true},
      {"Overflow", drawn({710.0, -746.0, kInf}, 500), true},
      {"Continuous", continuous, false},
      {"FewThenContinuous", then_continuous, false},
  };
  for (quolvin::vector_unit unit : units())
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name + ", unit " + std::to_string(static_cast<int>(unit)));
      quolvin::exp_memo memo;
      const Vec got = through_memo(c.eta, unit, memo);
      for (std::size_t j = 0; j < c.eta.size(); j++) {
        const double want = std::exp(c.eta[j]);
        // NaN is compared by its bits too: exp of a NaN with the same bits
        // is that same NaN.
        std::uint64_t a, b;
        std::memcpy(&a, &got[j], sizeof a);
        std::memcpy(&b, &want, sizeof b);
        ASSERT_EQ(a, b) << "argument " << j << " = " << c.eta[j];
      }
      EXPECT_EQ(memo.on, c.stays_on);
      // A memo that kept its arguments called exp once per distinct one.
      if (c.stays_on) {
        EXPECT_LE(memo.misses, quolvin::exp_memo::size);
      }
    }
}

}  // namespace
