// Tie-group scan and risk-set likelihood pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "coxfit/coxfit_internal.h"
#include "fit_fixture.h"

namespace {

using fitfix::Data;
using fitfix::kNaN;

// Stands for "slot not written" in tie_weight.
constexpr double kUnwritten = -12345.0;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---------------------------------------------------------------------------
// Tie-group scan

struct ScanCase {
  std::string name;
  std::vector<double> times;
  std::vector<int> status;
  std::vector<double> weights;
  std::vector<int> strata;
  std::vector<double> tie_count;   // expected, every slot
  std::vector<double> tie_weight;  // expected; kUnwritten where not written
};

void PrintTo(const ScanCase &c, std::ostream *os) { *os << c.name; }

class TieScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(TieScan, CountsAndMeanEventWeights) {
  const ScanCase &c = GetParam();
  const int n = static_cast<int>(c.times.size());
  std::vector<double> count(n, kNaN), weight(n, kUnwritten);
  quolvin::scan_tie_groups(n, c.times.data(), c.status.data(),
                           c.weights.data(), c.strata.data(), count.data(),
                           weight.data());
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(count[i], c.tie_count[i]) << "tie_count[" << i << "]";
    EXPECT_EQ(weight[i], c.tie_weight[i]) << "tie_weight[" << i << "]";
  }
}

const double U = kUnwritten;

INSTANTIATE_TEST_SUITE_P(
    Table, TieScan,
    ::testing::Values(
        // Group {1,2,3}: two events of weights 2 and 3, a censored member of
        // weight 5 that counts for nothing; a censored singleton at 4.
        ScanCase{"TiesWithCensoredMember",
                 {1, 2, 2, 2, 3}, {1, 1, 0, 1, 0}, {1, 2, 5, 3, 4},
                 {0, 0, 0, 0, 0},
                 {1, 2, 0, 0, 0}, {1, 2.5, U, U, U}},
        // A zero-weight event still counts and lowers the mean weight.
        ScanCase{"ZeroWeightEvent",
                 {1, 1, 2}, {1, 1, 1}, {0, 3, 2}, {0, 0, 1},
                 {2, 0, 1}, {1.5, U, 2}},
        // Equal times on both sides of the boundary after index 1.
        ScanCase{"EqualTimesAcrossStratumBoundary",
                 {2, 2, 2, 2}, {1, 1, 1, 0}, {1, 2, 4, 8}, {0, 1, 0, 1},
                 {2, 0, 1, 0}, {1.5, U, 4, U}},
        ScanCase{"NaNTimeIsItsOwnGroup",
                 {1, kNaN, kNaN, 2}, {1, 1, 1, 1}, {1, 2, 3, 4}, {0, 0, 0, 0},
                 {1, 1, 1, 1}, {1, 2, 3, 4}},
        ScanCase{"SignedZerosAreEqualTimes",
                 {-0.0, 0.0}, {1, 1}, {1, 3}, {0, 1},
                 {2, 0}, {2, U}},
        ScanCase{"GroupWithoutEvents",
                 {3, 3, 4}, {0, 0, 1}, {1, 1, 1}, {0, 0, 1},
                 {0, 0, 1}, {U, U, 1}},
        // The last flag is never read: 0 there changes nothing.
        ScanCase{"LastStratumFlagNotRead",
                 {1, 5, 5}, {1, 1, 1}, {2, 1, 3}, {0, 0, 0},
                 {1, 2, 0}, {2, 2, U}},
        // Status values add as they are: 2 + 1 events, (2*1 + 1*4)/3.
        ScanCase{"StatusValuesAdd",
                 {1, 1}, {2, 1}, {1, 4}, {0, 1},
                 {3, 0}, {2, U}},
        ScanCase{"SingleObservation", {7}, {1}, {7}, {1}, {1}, {7}}),
    [](const ::testing::TestParamInfo<ScanCase> &info) {
      return info.param.name;
    });

// The group's weight sum runs from its highest index down, the start's own
// term added last: for weights a, b, c at indices 0, 1, 2 the mean is
// (a + (c + b)) / 3. With 1 and two halves of an ulp, adding the halves
// first keeps them, adding either to 1 first loses it.
TEST(TieScanOrder, WeightSumRunsDownwardWithStartLast) {
  const double h = 0x1p-53;  // half an ulp of 1
  const double times[3] = {4, 4, 4};
  const int status[3] = {1, 1, 1};
  const int strata[3] = {0, 0, 1};
  double count[3], weight[3];

  const double start_heavy[3] = {1, h, h};
  quolvin::scan_tie_groups(3, times, status, start_heavy, strata, count,
                           weight);
  EXPECT_EQ(count[0], 3.0);
  EXPECT_TRUE(same_bits(weight[0], (1.0 + 0x1p-52) / 3.0)) << weight[0];

  // Here the top member is heavy: (h + (1 + h)) rounds to 1 twice over.
  const double top_heavy[3] = {h, h, 1};
  quolvin::scan_tie_groups(3, times, status, top_heavy, strata, count,
                           weight);
  EXPECT_TRUE(same_bits(weight[0], 1.0 / 3.0)) << weight[0];
}

// ---------------------------------------------------------------------------
// Likelihood pass

// Owns the arrays of one pass. Scratch, score and information start as NaN:
// the pass must clear what it reads and overwrite what it returns.
struct PassRun {
  Data d;
  std::vector<double> tie_count, tie_weight;
  std::vector<double> risk_x, death_x, score, risk_xx_s, death_xx_s, info_s;
  std::vector<double *> xrows, risk_xx, death_xx, info;
  double loglik = kNaN;

  explicit PassRun(const Data &data) : d(data) {
    const int n = d.n, p = d.p;
    d.strata[n - 1] = 1;
    tie_count.assign(n, kNaN);
    tie_weight.assign(n, kNaN);
    quolvin::scan_tie_groups(n, d.times.data(), d.status.data(),
                             d.weights.data(), d.strata.data(),
                             tie_count.data(), tie_weight.data());
    const std::size_t pp = static_cast<std::size_t>(p) * p;
    risk_x.assign(p + 1, kNaN);
    death_x.assign(p + 1, kNaN);
    score.assign(p + 1, kNaN);
    risk_xx_s.assign(pp + 1, kNaN);
    death_xx_s.assign(pp + 1, kNaN);
    info_s.assign(pp + 1, kNaN);
    for (int j = 0; j < p; j++) {
      xrows.push_back(d.x.data() + static_cast<std::size_t>(j) * n);
      risk_xx.push_back(risk_xx_s.data() + static_cast<std::size_t>(j) * p);
      death_xx.push_back(death_xx_s.data() + static_cast<std::size_t>(j) * p);
      info.push_back(info_s.data() + static_cast<std::size_t>(j) * p);
    }
    xrows.push_back(nullptr);
    risk_xx.push_back(nullptr);
    death_xx.push_back(nullptr);
    info.push_back(nullptr);
  }

  double run(const std::vector<double> &beta, double method) {
    const quolvin::pass_data pd = {
        d.n,           d.p,           xrows.data(),      d.offsets.data(),
        d.weights.data(), d.status.data(), d.strata.data(), tie_count.data(),
        tie_weight.data(), method,     risk_x.data(),     risk_xx.data(),
        death_x.data(), death_xx.data(), score.data(),     info.data()};
    loglik = quolvin::likelihood_pass(pd, beta.empty() ? nullptr : beta.data());
    return loglik;
  }

  // Information, row r position c of the view (upper triangle for r <= c).
  double at(int r, int c) const { return info[r][c]; }
};

Data make(std::vector<double> times, std::vector<int> status,
          std::vector<int> strata, std::vector<double> weights,
          std::vector<double> offsets, int p, std::vector<double> x) {
  Data d;
  d.n = static_cast<int>(times.size());
  d.p = p;
  d.times = std::move(times);
  d.status = std::move(status);
  d.strata = std::move(strata);
  d.weights = std::move(weights);
  d.offsets = std::move(offsets);
  d.x = std::move(x);
  return d;
}

// Checks score and information (upper triangle) against a reference, the
// strict lower triangle against 0, and the slot past the score against
// having been left alone.
void expect_matches(const PassRun &r, const fitfix::Reference &ref,
                    double rel) {
  const int p = r.d.p;
  EXPECT_TRUE(fitfix::close(r.loglik, ref.loglik, rel)) << "loglik";
  for (int a = 0; a < p; a++) {
    EXPECT_TRUE(fitfix::close(r.score[a], ref.score[a], rel)) << "score " << a;
    for (int b = 0; b < p; b++) {
      if (a <= b)
        EXPECT_TRUE(fitfix::close(r.at(a, b), ref.info[a * p + b], rel))
            << "info " << a << "," << b;
      else
        EXPECT_TRUE(same_bits(r.at(a, b), 0.0)) << "lower " << a << "," << b;
    }
  }
  EXPECT_TRUE(std::isnan(r.score[p])) << "wrote past the score";
}

struct PassCase {
  std::string name;
  Data data;
  std::vector<double> beta;
  std::vector<double> methods;  // tie methods the expectations hold for
  double loglik;
  std::vector<double> score;
  std::vector<double> info;  // upper triangle with diagonal, row by row
};

void PrintTo(const PassCase &c, std::ostream *os) { *os << c.name; }

class PassEdge : public fitfix::FitTest,
                 public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassEdge, HandComputedValues) {
  const PassCase &c = GetParam();
  for (double method : c.methods) {
    SCOPED_TRACE("tie method " + std::to_string(method));
    PassRun r(c.data);
    r.run(c.beta, method);
    const int p = c.data.p;
    fitfix::Reference want;
    want.loglik = c.loglik;
    want.score.assign(c.score.begin(), c.score.end());
    want.info.assign(static_cast<std::size_t>(p) * p, 0);
    int k = 0;
    for (int a = 0; a < p; a++)
      for (int b = a; b < p; b++) want.info[a * p + b] = c.info[k++];
    expect_matches(r, want, 1e-14);
    // The closed form agrees with the hand values too.
    const fitfix::Reference cf = fitfix::closed_form(r.d, c.beta, method);
    expect_matches(r, cf, 1e-14);
  }
}

const double kLog2 = std::log(2.0);
const double kLog3 = std::log(3.0);

// Offsets-only model of the NoCovariates case, by hand: risks
// r = exp(offset) * weight; group {1,2} has d = 2 events of mean weight
// (2 + 1) / 2 and Efron denominators S0 and S0 - E0/2 with
// S0 = r1 + r2 + r3, E0 = r1 + r2; group {0} has denominator r0 + ... + r3.
double offsets_only_loglik() {
  const double r0 = std::exp(0.5) * 1, r1 = std::exp(-1.0) * 2,
               r2 = std::exp(2.0) * 1, r3 = std::exp(0.25) * 3;
  const double s0 = r1 + r2 + r3, e0 = r1 + r2;
  return (0.5 * 1 + -1.0 * 2 + 2.0 * 1) -
         1.5 * (std::log(s0) + std::log(s0 - 0.5 * e0)) -
         std::log(r0 + r1 + r2 + r3);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PassEdge,
    ::testing::Values(
        // Two tied events: Efron's denominators 2 and 1, Breslow's 2 and 2.
        // The score of centred values is 0 and the information x1^2 + x2^2.
        PassCase{"TiedPairEfron",
                 make({1, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 0}, 1, {1.5, -1.5}),
                 {0}, {1}, -kLog2, {0}, {4.5}},
        PassCase{"TiedPairBreslow",
                 make({1, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 0}, 1, {1.5, -1.5}),
                 {0}, {0}, -2 * kLog2, {0}, {4.5}},
        // Times 1, 2, 2 with the last censored: the censored observation is
        // in the risk set at time 2 (denominator 2), all three at time 1
        // (denominator 3): -log 6. With x = (1, 0, -1): score
        // (1 + 0) - (0 - 1)/2 - 0/3 = 1.5, information (1/2 - 1/4) + 2/3.
        PassCase{"CensoredInRiskSet",
                 make({1, 2, 2}, {1, 1, 0}, {0, 0, 1}, {1, 1, 1}, {0, 0, 0}, 1,
                      {1, 0, -1}),
                 {0}, {0, 1}, -kLog2 - kLog3, {1.5}, {0.25 + 2.0 / 3.0}},
        // Flags 1, 0, 1: observation 0 is a stratum of its own, log 1 = 0,
        // and adds nothing to the score or the information.
        PassCase{"FirstObservationOwnStratum",
                 make({1, 2, 2}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}, {0, 0, 0}, 1,
                      {1, 0, -1}),
                 {0}, {0, 1}, -kLog2, {0.5}, {0.25}},
        // A censored observation below every event of its stratum enters no
        // risk set, whatever its weight, offset and covariate.
        PassCase{"EarlyCensoredIgnored",
                 make({0.5, 1, 2, 2}, {0, 1, 1, 0}, {0, 0, 0, 1},
                      {100, 1, 1, 1}, {5, 0, 0, 0}, 1, {7, 1, 0, -1}),
                 {0}, {0, 1}, -kLog2 - kLog3, {1.5}, {0.25 + 2.0 / 3.0}},
        // Equal times on both sides of a boundary: a tied pair in stratum
        // {0, 1}, a single event in stratum {2}, which must not join the
        // pair's risk set (its x = 5 would show in every term).
        PassCase{"BoundaryEfron",
                 make({2, 2, 2}, {1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 0, 0}, 1,
                      {1, -1, 5}),
                 {0}, {1}, -kLog2, {0}, {2}},
        PassCase{"BoundaryBreslow",
                 make({2, 2, 2}, {1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 0, 0}, 1,
                      {1, -1, 5}),
                 {0}, {0}, -2 * kLog2, {0}, {2}},
        // Weight 0 on the event at index 1: the pair {1, 2} has mean event
        // weight 1/2 and risk sum 1. Efron: denominators 1 and 1/2, so
        // L = -(log 1 + log 1/2)/2 - log 2 = -log(2)/2; Breslow: -log 2.
        // Both: m = -1 for the pair's terms, score 0 + 2 * (1/2), and
        // information 0 from the pair and 2/2 from the group at time 1.
        PassCase{"ZeroWeightEventEfron",
                 make({1, 2, 2}, {1, 1, 1}, {0, 0, 1}, {1, 0, 1}, {0, 0, 0}, 1,
                      {1, 0, -1}),
                 {0}, {1}, -0.5 * kLog2, {1}, {1}},
        PassCase{"ZeroWeightEventBreslow",
                 make({1, 2, 2}, {1, 1, 1}, {0, 0, 1}, {1, 0, 1}, {0, 0, 0}, 1,
                      {1, 0, -1}),
                 {0}, {0}, -kLog2, {1}, {1}},
        // NaN times are never tied: denominators 3, 2, 1, so -log 6 under
        // Breslow (a tied pair would give -2 log 3).
        PassCase{"NaNTimeBreslow",
                 make({kNaN, kNaN, 5}, {1, 1, 1}, {0, 0, 1}, {1, 1, 1},
                      {0, 0, 0}, 0, {}),
                 {}, {0}, -kLog2 - kLog3, {}, {}},
        PassCase{"NoCovariates",
                 make({1, 2, 2, 3}, {1, 1, 1, 0}, {0, 0, 0, 1}, {1, 2, 1, 3},
                      {0.5, -1, 2, 0.25}, 0, {}),
                 {}, {1}, offsets_only_loglik(), {}, {}}),
    [](const ::testing::TestParamInfo<PassCase> &info) {
      return info.param.name;
    });

class PassClosedForm : public fitfix::FitTest {};

TEST_F(PassClosedForm, RandomStratifiedWeightedTiedData) {
  const Data d = fitfix::random_data(20240611u, 3, true);
  // The data must really have tie groups with several events.
  std::vector<double> count(d.n), weight(d.n);
  quolvin::scan_tie_groups(d.n, d.times.data(), d.status.data(),
                           d.weights.data(), d.strata.data(), count.data(),
                           weight.data());
  int multi = 0;
  for (double c : count) multi += c >= 2;
  ASSERT_GE(multi, 4);

  for (unsigned seed : {1u, 2u, 3u}) {
    const std::vector<double> beta = fitfix::random_beta(seed, d.p);
    for (double method : {0.0, 1.0, 0.5}) {
      SCOPED_TRACE("beta seed " + std::to_string(seed) + ", method " +
                   std::to_string(method));
      PassRun r(d);
      r.run(beta, method);
      expect_matches(r, fitfix::closed_form(d, beta, method), 1e-12);
    }
  }
}

// With at most one event per group every tie fraction is 0 whatever the
// method, so Breslow and Efron agree to the bit.
TEST_F(PassClosedForm, MethodsAgreeWithoutTiedEvents) {
  const Data d = fitfix::random_data(77u, 2, false);
  const std::vector<double> beta = fitfix::random_beta(5u, d.p);
  PassRun breslow(d), efron(d);
  breslow.run(beta, 0.0);
  efron.run(beta, 1.0);
  EXPECT_TRUE(same_bits(breslow.loglik, efron.loglik));
  for (int a = 0; a < d.p; a++) {
    EXPECT_TRUE(same_bits(breslow.score[a], efron.score[a]));
    for (int b = a; b < d.p; b++)
      EXPECT_TRUE(same_bits(breslow.at(a, b), efron.at(a, b)));
  }
  expect_matches(efron, fitfix::closed_form(d, beta, 1.0), 1e-12);
}

}  // namespace
