// The vector pass against the general pass, bit for bit, and the choice of
// pass per fit. The general pass is itself checked against the closed form
// in likelihood_pass_test.cpp; here every output and every scratch slot of
// the two passes must hold the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "coxfit/coxfit_internal.h"
#include "fit_fixture.h"

namespace {

using fitfix::kNaN;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Marks storage just past every array; no pass may touch it.
constexpr double kGuard = -7777.25;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A value put at one place of the generated data.
struct Poke {
  enum What { covariate, weight, offset, status } what;
  int obs;
  int var;       // covariate only
  double value;  // status: converted to int
};

struct VecCase {
  std::string name;
  int n;
  int p;
  int n_strata;       // strata of about equal size
  int time_levels;    // distinct times per stratum; small means many ties
  bool weighted;      // weights in [0.25, 3) instead of 1
  bool offsets;       // offsets in [-0.5, 0.5) instead of 0
  double tie_method;  // 0 Breslow, 1 Efron, or any real
  double beta_scale;  // coefficients uniform in [-scale, scale)
  std::vector<Poke> pokes;
};

void PrintTo(const VecCase &c, std::ostream *os) { *os << c.name; }

// Observation arrays, covariates and coefficients of one case, and the tie
// groups from the tie-group scan. Covariates are centred, as every pass
// sees them.
struct Inputs {
  int n = 0, p = 0;
  std::vector<double> times, weights, offsets, x, beta, tie_count,
      tie_weight;
  std::vector<int> status, strata;
  double tie_method = 1;
};

Inputs make_inputs(const VecCase &c, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  Inputs in;
  in.n = c.n;
  in.p = c.p;
  in.tie_method = c.tie_method;
  const int per = (c.n + c.n_strata - 1) / c.n_strata;
  std::vector<double> stratum_times;
  for (int q = 0; q < c.n; q++) {
    const int pos = q % per;
    if (pos == 0) {
      stratum_times.clear();
      const int size = q + per <= c.n ? per : c.n - q;
      for (int k = 0; k < size; k++)
        stratum_times.push_back(std::floor(unit(gen) * c.time_levels));
      std::sort(stratum_times.begin(), stratum_times.end());
    }
    in.times.push_back(stratum_times[pos]);
    in.strata.push_back(pos == per - 1 || q == c.n - 1 ? 1 : 0);
    in.status.push_back(unit(gen) < 0.7 ? 1 : 0);
    in.weights.push_back(c.weighted ? 0.25 + 2.75 * unit(gen) : 1.0);
    in.offsets.push_back(c.offsets ? unit(gen) - 0.5 : 0.0);
  }
  in.x.resize(static_cast<std::size_t>(c.n) * c.p);
  for (double &v : in.x) v = normal(gen);
  for (int j = 0; j < c.p; j++) {
    double sum = 0.0;
    for (int q = 0; q < c.n; q++) sum += in.x[q + static_cast<std::size_t>(j) * c.n];
    for (int q = 0; q < c.n; q++)
      in.x[q + static_cast<std::size_t>(j) * c.n] -= sum / c.n;
  }
  for (const Poke &k : c.pokes) {
    switch (k.what) {
      case Poke::covariate:
        in.x[k.obs + static_cast<std::size_t>(k.var) * c.n] = k.value;
        break;
      case Poke::weight: in.weights[k.obs] = k.value; break;
      case Poke::offset: in.offsets[k.obs] = k.value; break;
      case Poke::status: in.status[k.obs] = static_cast<int>(k.value); break;
    }
  }
  std::uniform_real_distribution<double> coef(-c.beta_scale, c.beta_scale);
  for (int j = 0; j < c.p; j++) in.beta.push_back(coef(gen));
  in.tie_count.assign(c.n, kNaN);
  in.tie_weight.assign(c.n, kNaN);
  quolvin::scan_tie_groups(c.n, in.times.data(), in.status.data(),
                           in.weights.data(), in.strata.data(),
                           in.tie_count.data(), in.tie_weight.data());
  return in;
}

// The storage of one pass: scratch and outputs laid out as the fit driver
// lays them over its work area, all starting as the same garbage and each
// followed by a guard slot.
struct Storage {
  int p;
  std::vector<double> x, risk_x, death_x, score, risk_xx_s, death_xx_s,
      info_s;
  std::vector<double *> xrows, risk_xx, death_xx, info;
  double loglik = kNaN;

  Storage(const Inputs &in) : p(in.p), x(in.x) {
    const std::size_t pp = static_cast<std::size_t>(p) * p;
    x.push_back(kGuard);
    for (std::vector<double> *v : {&risk_x, &death_x, &score})
      v->assign(p + 1, 1e300);
    for (std::vector<double> *v : {&risk_xx_s, &death_xx_s, &info_s})
      v->assign(pp + 1, kNaN);
    for (std::vector<double> *v :
         {&risk_x, &death_x, &score, &risk_xx_s, &death_xx_s, &info_s})
      v->back() = kGuard;
    for (int j = 0; j < p; j++) {
      xrows.push_back(x.data() + static_cast<std::size_t>(j) * in.n);
      risk_xx.push_back(risk_xx_s.data() + static_cast<std::size_t>(j) * p);
      death_xx.push_back(death_xx_s.data() + static_cast<std::size_t>(j) * p);
      info.push_back(info_s.data() + static_cast<std::size_t>(j) * p);
    }
  }

  void run(const Inputs &in, quolvin::pass_fn pass) {
    const quolvin::pass_data pd = {
        in.n,           in.p,           xrows.data(),      in.offsets.data(),
        in.weights.data(), in.status.data(), in.strata.data(),
        in.tie_count.data(), in.tie_weight.data(), in.tie_method,
        risk_x.data(),  risk_xx.data(), death_x.data(),    death_xx.data(),
        score.data(),   info.data()};
    loglik = pass(pd, in.beta.empty() ? nullptr : in.beta.data());
  }
};

void expect_same_bits(const std::vector<double> &got,
                      const std::vector<double> &want, const char *what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  int reported = 0;
  for (std::size_t i = 0; i < got.size() && reported < 5; i++)
    if (!same_bits(got[i], want[i])) {
      ADD_FAILURE() << what << "[" << i << "]: " << got[i] << " vs "
                    << want[i];
      reported++;
    }
}

class VectorPass : public ::testing::TestWithParam<VecCase> {};

TEST_P(VectorPass, SameBitsAsGeneralPass) {
  if (!quolvin::avx2_pass_supported(GetParam().p))
    GTEST_SKIP() << "no AVX2 pass on this build or processor";
  const VecCase &c = GetParam();
  for (unsigned seed : {11u, 12u, 13u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Inputs in = make_inputs(c, seed);
    Storage plain(in), vec(in);
    plain.run(in, quolvin::likelihood_pass);
    vec.run(in, quolvin::likelihood_pass_avx2);
    EXPECT_TRUE(same_bits(vec.loglik, plain.loglik))
        << vec.loglik << " vs " << plain.loglik;
    expect_same_bits(vec.score, plain.score, "score");
    expect_same_bits(vec.info_s, plain.info_s, "information");
    // The scratch ends as the general pass leaves it, and the covariates
    // and every guard slot are untouched.
    expect_same_bits(vec.risk_x, plain.risk_x, "risk_x");
    expect_same_bits(vec.death_x, plain.death_x, "death_x");
    expect_same_bits(vec.risk_xx_s, plain.risk_xx_s, "risk_xx");
    expect_same_bits(vec.death_xx_s, plain.death_xx_s, "death_xx");
    expect_same_bits(vec.x, plain.x, "covariates");
    std::vector<double> x_in = in.x;
    x_in.push_back(kGuard);
    expect_same_bits(vec.x, x_in, "covariates as passed");
  }
}

using P = Poke;

INSTANTIATE_TEST_SUITE_P(
    Table, VectorPass,
    ::testing::Values(
        // Covariate counts around the vector width, with ties, strata,
        // weights and offsets under Efron's method.
        VecCase{"NoCovariates", 60, 0, 3, 8, true, true, 1, 0.5, {}},
        VecCase{"OneCovariate", 60, 1, 3, 8, true, true, 1, 0.5, {}},
        VecCase{"TwoCovariates", 60, 2, 3, 8, true, true, 1, 0.5, {}},
        VecCase{"ThreeCovariates", 61, 3, 2, 8, true, true, 1, 0.5, {}},
        VecCase{"FourCovariates", 62, 4, 2, 8, true, true, 1, 0.5, {}},
        VecCase{"FiveCovariates", 63, 5, 4, 8, true, true, 1, 0.5, {}},
        VecCase{"ElevenCovariates", 150, 11, 3, 20, true, true, 1, 0.3, {}},
        VecCase{"FortyCovariates", 200, 40, 2, 30, true, true, 1, 0.1, {}},
        VecCase{"FortyOneCovariates", 120, 41, 1, 10, false, false, 1, 0.1,
                {}},
        // Breslow, a fractional method, no ties, one tie group of all.
        VecCase{"BreslowTies", 90, 11, 2, 6, true, true, 0, 0.3, {}},
        VecCase{"FractionalTieMethod", 70, 6, 2, 5, true, false, 0.375, 0.3,
                {}},
        VecCase{"NoTies", 80, 7, 1, 1000000, true, true, 1, 0.3, {}},
        VecCase{"AllTiedOneStratum", 40, 9, 1, 1, false, false, 1, 0.2, {}},
        VecCase{"SingletonStrata", 12, 5, 12, 3, true, true, 1, 0.5, {}},
        VecCase{"ZeroCoefficients", 70, 13, 2, 9, false, false, 1, 0, {}},
        // Values that are not finite, and odd ones.
        VecCase{"NaNCovariate", 50, 5, 2, 6, true, true, 1, 0.5,
                {{P::covariate, 20, 3, kNaN}}},
        VecCase{"InfCovariate", 50, 6, 2, 6, true, true, 1, 0.5,
                {{P::covariate, 33, 5, kInf}, {P::covariate, 5, 0, -kInf}}},
        VecCase{"InfCovariateZeroBeta", 50, 4, 1, 6, false, false, 1, 0,
                {{P::covariate, 10, 2, kInf}}},
        VecCase{"RiskOverflowsFromOffset", 50, 5, 2, 6, true, true, 1, 0.5,
                {{P::offset, 40, 0, 800}}},
        VecCase{"RiskUnderflowsFromOffset", 50, 5, 2, 6, true, true, 1, 0.5,
                {{P::offset, 45, 0, -800}}},
        VecCase{"NaNOffset", 50, 3, 2, 6, true, true, 1, 0.5,
                {{P::offset, 12, 0, kNaN}}},
        VecCase{"ZeroAndNegativeWeights", 50, 5, 2, 6, true, true, 1, 0.5,
                {{P::weight, 8, 0, 0.0}, {P::weight, 30, 0, -1.5}}},
        VecCase{"InfWeight", 50, 5, 2, 6, true, true, 1, 0.5,
                {{P::weight, 25, 0, kInf}}},
        VecCase{"StatusTwo", 50, 6, 2, 6, true, true, 1, 0.5,
                {{P::status, 14, 0, 2}, {P::status, 15, 0, 2}}},
        // A status of -1 cancels the event in the tie count: the group
        // folds nothing and its event sums are never cleared.
        VecCase{"StatusMinusOneCancelsEvent", 6, 7, 1, 1, true, true, 1, 0.5,
                {{P::status, 0, 0, 0}, {P::status, 1, 0, 1},
                 {P::status, 2, 0, -1}, {P::status, 3, 0, 0},
                 {P::status, 4, 0, 0}, {P::status, 5, 0, 0}}}));

// Whole fits, which run the vector pass on this machine: the covariates
// come back centred to the bit, and the log likelihoods and the score that
// the fit returns are those of the general pass at the start and at the
// returned coefficients.
class VectorFit : public fitfix::FitTest,
                  public ::testing::WithParamInterface<VecCase> {};

TEST_P(VectorFit, ReturnsWhatTheGeneralPassGives) {
  const VecCase &c = GetParam();
  Inputs in = make_inputs(c, 21);
  fitfix::Data d;
  d.n = in.n;
  d.p = in.p;
  d.times = in.times;
  d.status = in.status;
  d.strata = in.strata;
  d.weights = in.weights;
  d.offsets = in.offsets;
  d.x = in.x;
  fitfix::Fit f(d, std::vector<double>(c.p, 0.0), 20, c.tie_method);
  f.run();

  const std::vector<double> centred = fitfix::centred_x(d);
  expect_same_bits(f.covariates, centred, "covariates");

  in.x = centred;
  in.beta.assign(c.p, 0.0);
  Storage start(in);
  start.run(in, quolvin::likelihood_pass);
  EXPECT_TRUE(same_bits(f.loglik[0], start.loglik));

  in.beta = f.beta_vec();
  Storage end(in);
  end.run(in, quolvin::likelihood_pass);
  EXPECT_TRUE(same_bits(f.loglik[1], end.loglik))
      << f.loglik[1] << " vs " << end.loglik;
  end.score.pop_back();
  expect_same_bits(std::vector<double>(f.score.begin(), f.score.end()),
                   end.score, "score");
}

INSTANTIATE_TEST_SUITE_P(
    Table, VectorFit,
    ::testing::Values(
        VecCase{"TwoCovariates", 80, 2, 2, 10, true, true, 1, 0, {}},
        VecCase{"FiveCovariatesBreslow", 80, 5, 3, 10, true, true, 0, 0, {}},
        VecCase{"ElevenCovariates", 300, 11, 2, 60, true, true, 1, 0, {}},
        VecCase{"FortyCovariates", 400, 40, 1, 100, false, false, 1, 0, {}}));

// The fit runs the vector pass exactly when it applies: two or more
// covariates, a processor with AVX2 and a fit within the path's buffers.
TEST(SelectPass, VectorPassForTwoOrMoreCovariatesWithinItsBuffers) {
  struct Want {
    int n_var;
    bool vector;
  };
  const bool avx2 = quolvin::avx2_pass_supported(2);
  const int max = quolvin::avx2_pass_max_var;
  for (const Want &w : {Want{0, false}, Want{1, false}, Want{2, avx2},
                        Want{40, avx2}, Want{max, avx2},
                        Want{max + 1, false}}) {
    const quolvin::pass_fn want =
        w.vector ? quolvin::likelihood_pass_avx2 : quolvin::likelihood_pass;
    EXPECT_EQ(quolvin::select_pass(w.n_var), want) << "n_var " << w.n_var;
  }
  EXPECT_FALSE(quolvin::avx2_pass_supported(max + 1));
}

// Beyond its buffers the vector entry runs the general pass.
TEST(VectorPassWide, FallsBackToGeneralPassBeyondItsBuffers) {
  const int p = quolvin::avx2_pass_max_var + 1;
  VecCase c{"Wide", 6, p, 1, 3, true, true, 1, 0.01, {}};
  const Inputs in = make_inputs(c, 5);
  Storage plain(in), vec(in);
  plain.run(in, quolvin::likelihood_pass);
  vec.run(in, quolvin::likelihood_pass_avx2);
  EXPECT_TRUE(same_bits(vec.loglik, plain.loglik));
  expect_same_bits(vec.info_s, plain.info_s, "information");
}

}  // namespace
