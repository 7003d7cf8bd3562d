// The sweep for one covariate against the general likelihood pass, bit for
// bit: the log likelihood, score, information and the final contents of the
// scratch slots, over a table of data sets and coefficients, with and
// without the screen's state for the coefficient 0. A NaN matches any NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "coxfit/coxfit_internal.h"
#include "fit_fixture.h"
#include "same_bits.h"

namespace {

using fitfix::Data;
using fitfix::kNaN;

constexpr double kInf = std::numeric_limits<double>::infinity();

using testbits::bits;

// Everything one pass of one covariate writes: the result and the six
// slots (score, information, risk_x, death_x, risk_xx, death_xx).
struct PassOut {
  std::uint64_t loglik, score, info, risk_x, death_x, risk_xx, death_xx;
  bool operator==(const PassOut &o) const {
    return loglik == o.loglik && score == o.score && info == o.info &&
           risk_x == o.risk_x && death_x == o.death_x &&
           risk_xx == o.risk_xx && death_xx == o.death_xx;
  }
};

std::ostream &operator<<(std::ostream &os, const PassOut &o) {
  auto d = [](std::uint64_t u) {
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
  };
  return os << "{L " << d(o.loglik) << ", U " << d(o.score) << ", I "
            << d(o.info) << ", S1 " << d(o.risk_x) << ", E1 " << d(o.death_x)
            << ", S2 " << d(o.risk_xx) << ", E2 " << d(o.death_xx) << "}";
}

// The arrays of one pass over d (p = 1, tie groups scanned, last flag set).
// The slots start as NaN, so a value the sweep fails to write shows.
struct OnePass {
  Data d;
  std::vector<double> tie_count, tie_weight;
  double slot[6];
  double *row_info, *row_risk_xx, *row_death_xx, *row_x;

  explicit OnePass(Data data) : d(std::move(data)) {
    d.strata[d.n - 1] = 1;
    tie_count.assign(d.n, kNaN);
    tie_weight.assign(d.n, kNaN);
    quolvin::scan_tie_groups(d.n, d.times.data(), d.status.data(),
                             d.weights.data(), d.strata.data(),
                             tie_count.data(), tie_weight.data());
  }

  quolvin::pass_data view(double method) {
    for (double &s : slot) s = kNaN;
    row_x = d.x.data();
    row_info = &slot[1];
    row_risk_xx = &slot[4];
    row_death_xx = &slot[5];
    return {d.n,           1,
            &row_x,        d.offsets.data(),
            d.weights.data(), d.status.data(),
            d.strata.data(), tie_count.data(),
            tie_weight.data(), method,
            &slot[2],      &row_risk_xx,
            &slot[3],      &row_death_xx,
            &slot[0],      &row_info};
  }

  PassOut out(double loglik) const {
    return {bits(loglik), bits(slot[0]), bits(slot[1]), bits(slot[2]),
            bits(slot[3]), bits(slot[4]), bits(slot[5])};
  }

  PassOut general(double beta, double method) {
    const quolvin::pass_data p = view(method);
    return out(quolvin::likelihood_pass(p, &beta));
  }
  PassOut fast(double beta, double method,
               quolvin::zero_pass_state *screen = nullptr,
               quolvin::vector_unit unit = quolvin::best_vector_unit(),
               bool few_values = false) {
    quolvin::pass_data p = view(method);
    p.few_values = few_values;
    return out(quolvin::one_covariate_pass(p, &beta, screen, unit));
  }
};

// One stratum of n observations, unit weights, zero offsets, about 70%
// events; times in steps of 0 or 1 (ties) or strictly increasing; a run of
// `run` tied events at the middle, so that one group holds more terms than
// the sweep collects at a time.
Data one_stratum(unsigned seed, int n, bool ties, int run = 0) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> times(n), x(n);
  std::vector<int> status(n);
  double t = 0;
  for (int i = 0; i < n; i++) {
    const bool in_run = i >= n / 2 && i < n / 2 + run;
    if (!in_run || i == n / 2)
      t += ties ? std::floor(unit(gen) * 2.0) : 0.5 + unit(gen);
    times[i] = t;
    status[i] = in_run || unit(gen) < 0.7 ? 1 : 0;
    x[i] = normal(gen);
  }
  return fitfix::centred(fitfix::simple(times, status, x, 1));
}

struct DataCase {
  std::string name;
  Data d;
};

std::vector<DataCase> data_cases() {
  std::vector<DataCase> cases = {
      {"StrataWeightsOffsetsTies", fitfix::random_data(101u, 1, true)},
      {"StrataWeightsOffsetsNoTies", fitfix::random_data(102u, 1, false)},
      {"LongTies", one_stratum(103u, 700, true)},
      {"LongNoTies", one_stratum(104u, 700, false)},
      {"GroupOfSixHundredEvents", one_stratum(105u, 1500, true, 600)},
      {"SingleObservation",
       fitfix::simple({3}, {1}, {0.0}, 1)},
  };
  Data d = fitfix::random_data(106u, 1, true);
  d.x[5] = kNaN;
  cases.push_back({"NaNCovariate", d});
  d = fitfix::random_data(106u, 1, true);
  d.x[20] = -kInf;
  cases.push_back({"InfCovariate", d});
  d = fitfix::random_data(107u, 1, true);
  d.weights[3] = kNaN;
  d.offsets[30] = kInf;
  cases.push_back({"NaNWeightInfOffset", d});
  d = fitfix::random_data(108u, 1, true);
  d.status[4] = 2;
  d.status[11] = -1;
  d.weights[7] = 0.0;
  cases.push_back({"OddStatusAndZeroWeight", d});
  d = one_stratum(109u, 300, true);
  d.x[200] = 1e300;  // finite, but its risk overflows at most coefficients
  cases.push_back({"HugeValue", d});

  // Covariates of a few values, whose exp results the pass may reuse: a
  // 0/1/2 dosage, a binary one with strata, weights and offsets (the
  // offsets make every linear predictor distinct), four values, five
  // values (more than the memo holds: it must give up, not go wrong), a
  // constant, and the two zeros.
  auto with_x = [](Data base, auto value) {
    Data c = base;
    for (int i = 0; i < c.n; i++) c.x[i] = value(i);
    return fitfix::centred(c);
  };
  const Data long_ties = one_stratum(110u, 700, true);
  cases.push_back({"Dosage", with_x(long_ties, [](int i) {
                     return static_cast<double>((i * 7 + i / 5) % 11 < 7
                                                    ? 0
                                                    : (i % 3 == 0 ? 2 : 1));
                   })});
  cases.push_back({"BinaryStrataWeightsOffsets",
                   with_x(fitfix::random_data(111u, 1, true),
                          [](int i) { return i % 3 == 1 ? 1.0 : 0.0; })});
  cases.push_back({"FourValues", with_x(long_ties, [](int i) {
                     return static_cast<double>((i * 5) % 4) * 0.7;
                   })});
  cases.push_back({"FiveValues", with_x(long_ties, [](int i) {
                     return static_cast<double>((i * 3) % 5) - 2.0;
                   })});
  cases.push_back({"Constant", with_x(long_ties, [](int) { return 3.25; })});
  Data zeros = one_stratum(112u, 300, false);
  for (int i = 0; i < zeros.n; i++) zeros.x[i] = i % 2 ? 0.0 : -0.0;
  cases.push_back({"SignedZeros", zeros});  // not centred: both zeros stay
  return cases;
}

// Every vector unit this processor has: the plain one always, AVX2 where
// the processor has it (the test says when it could not run that path).
std::vector<quolvin::vector_unit> units() {
  std::vector<quolvin::vector_unit> u = {quolvin::vector_unit::plain};
  if (quolvin::vector_unit_available(quolvin::vector_unit::avx2))
    u.push_back(quolvin::vector_unit::avx2);
  else
    std::printf("note: no AVX2 here, only the plain path is tested\n");
  return u;
}

TEST(OneCovariatePass, SameBitsAsTheGeneralPass) {
  const double betas[] = {0.0, -0.0, 0.3, -1.7, 40.0, -800.0, kNaN, kInf};
  // Tie methods beyond 0 and 1 as well: a negative one makes the tie
  // fraction of k = 0 a negative zero, an infinite or NaN one makes it NaN.
  const double methods[] = {1.0, 0.0, 0.5, -1.0, kInf, kNaN};
  for (quolvin::vector_unit unit : units())
    for (const DataCase &c : data_cases()) {
      OnePass run(c.d);
      for (double method : methods)
        for (double beta : betas) {
          SCOPED_TRACE(c.name + ", method " + std::to_string(method) +
                       ", beta " + std::to_string(beta) + ", unit " +
                       std::to_string(static_cast<int>(unit)));
          const PassOut want = run.general(beta, method);
          EXPECT_EQ(run.fast(beta, method, nullptr, unit), want);
          // The hint that the covariate takes few values lets the pass
          // reuse exp results; right or wrong, the bits are the same.
          EXPECT_EQ(run.fast(beta, method, nullptr, unit, true), want);
        }
    }
}

// The screen's state: the first pass at 0 over finite values fills it, later
// passes at 0 take the log likelihood from it, and every pass keeps the bits
// of the general pass. Non-finite candidates and non-zero coefficients
// neither read nor write it.
TEST(OneCovariatePass, ScreenStateAtZeroKeepsTheBits) {
  for (bool ties : {true, false}) {
    SCOPED_TRACE(ties ? "ties" : "no ties");
    const Data first = one_stratum(201u, 900, ties);
    std::vector<Data> later;
    for (unsigned seed : {202u, 203u}) {
      Data d = one_stratum(seed, 900, ties);
      d.times = first.times;
      d.status = first.status;
      later.push_back(d);
    }
    Data nan_cand = later[0], inf_cand = later[1], zero_cand = later[0];
    nan_cand.x[17] = kNaN;
    inf_cand.x[400] = kInf;
    for (double &v : zero_cand.x) v = 0.0;

    quolvin::zero_pass_state screen = {false, 0.0};
    // A NaN candidate first: the state stays empty.
    OnePass nan_run(nan_cand);
    EXPECT_EQ(nan_run.fast(0.0, 1.0, &screen), nan_run.general(0.0, 1.0));
    EXPECT_FALSE(screen.have_loglik);
    // A non-zero coefficient does not fill it either.
    OnePass run0(first);
    EXPECT_EQ(run0.fast(0.25, 1.0, &screen), run0.general(0.25, 1.0));
    EXPECT_FALSE(screen.have_loglik);

    EXPECT_EQ(run0.fast(0.0, 1.0, &screen), run0.general(0.0, 1.0));
    ASSERT_TRUE(screen.have_loglik);
    const PassOut filled = run0.general(0.0, 1.0);
    EXPECT_EQ(bits(screen.loglik), filled.loglik);

    // Set the stored value aside to see that later passes use it, and put
    // it back for the comparisons.
    const double stored = screen.loglik;
    for (Data &d : later) {
      OnePass run(d);
      EXPECT_EQ(run.fast(0.0, 1.0, &screen), run.general(0.0, 1.0));
      EXPECT_EQ(run.fast(-0.0, 1.0, &screen), run.general(-0.0, 1.0));
      screen.loglik = 123.0;
      EXPECT_EQ(run.fast(0.0, 1.0, &screen).loglik, bits(123.0));
      screen.loglik = stored;
      // Away from 0 the state plays no part.
      EXPECT_EQ(run.fast(0.7, 1.0, &screen), run.general(0.7, 1.0));
    }
    for (Data *d : {&nan_cand, &inf_cand, &zero_cand}) {
      OnePass run(*d);
      EXPECT_EQ(run.fast(0.0, 1.0, &screen), run.general(0.0, 1.0));
      EXPECT_EQ(bits(screen.loglik), bits(stored));
    }
  }
}

}  // namespace
