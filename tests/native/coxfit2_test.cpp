// The Cox fit driver coxfit2_: its exits, the score test, the tie method it
// reads from score_test, singular information, its row-pointer requests and
// the bits of its first pass and step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fit_fixture.h"

namespace {

using fitfix::close;
using fitfix::Data;
using fitfix::Fit;
using fitfix::Reference;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

constexpr int kNotConverged = 1000;

// Two strata of four, ties in both (one pair of events, one event tied with
// a censored observation), non-unit weights, offsets, two covariates. The
// last stratum flag is left 0: the driver sets it. The fit from 0 converges
// to a finite point.
Data two_strata() {
  Data d;
  d.n = 8;
  d.p = 2;
  d.times = {1, 2, 2, 3, 1, 1, 2, 4};
  d.status = {1, 1, 0, 1, 1, 1, 0, 1};
  d.strata = {0, 0, 0, 1, 0, 0, 0, 0};
  d.weights = {1, 2, 1, 0.5, 1, 1.5, 1, 2};
  d.offsets = {0, 0.1, -0.2, 0, 0.3, 0, 0, -0.1};
  d.x = {0.5, -1, 2, 1, 0, 1.5, -0.5, 1,  // covariate 0
         1, 0, -1, 2, 1, -2, 0.5, 0};     // covariate 1
  return d;
}

// The data the driver's passes see: centred covariates, last flag 1.
Data as_seen(const Data &d) {
  Data c = fitfix::centred(d);
  c.strata[c.n - 1] = 1;
  return c;
}

// Full-rank checks of the returned variance against the inverse of a
// reference information, and of its symmetry.
void expect_inverse_of(const Fit &f, const Reference &ref, double rel) {
  const int p = f.n_var;
  const std::vector<long double> inv = fitfix::inverse(ref.info, p);
  for (int a = 0; a < p; a++)
    for (int b = 0; b < p; b++) {
      EXPECT_TRUE(close(f.var(a, b), inv[a * p + b], rel)) << a << "," << b;
      EXPECT_TRUE(same_bits(f.var(a, b), f.var(b, a))) << a << "," << b;
    }
}

void expect_score_of(const Fit &f, const Reference &ref, double rel) {
  for (int a = 0; a < f.n_var; a++)
    EXPECT_TRUE(close(f.score[a], ref.score[a], rel)) << "score " << a;
}

class Coxfit2 : public fitfix::FitTest {};

// ---------------------------------------------------------------------------
// Exits

TEST_F(Coxfit2, ZeroLimitKeepsTheStartAndInvertsItsInformation) {
  const Data d = two_strata();
  const std::vector<double> start = {0.3, -0.2};
  Fit f(d, start, 0, 1.0);
  f.run();

  const Data seen = as_seen(d);
  const Reference ref = fitfix::closed_form(seen, start, 1.0);
  EXPECT_EQ(f.max_iter, 0);
  EXPECT_EQ(f.flag, 2);
  EXPECT_TRUE(same_bits(f.beta[0], start[0]) && same_bits(f.beta[1], start[1]));
  EXPECT_TRUE(same_bits(f.loglik[0], f.loglik[1]));
  EXPECT_TRUE(close(f.loglik[0], ref.loglik, 1e-12));
  expect_score_of(f, ref, 1e-12);
  expect_inverse_of(f, ref, 1e-11);
  EXPECT_TRUE(close(f.score_test, fitfix::score_statistic(ref, 2), 1e-11));

  // Means, centred covariates and the last stratum flag are written too.
  std::vector<double> means;
  const std::vector<double> centred = fitfix::centred_x(d, &means);
  for (int j = 0; j < 2; j++) EXPECT_TRUE(same_bits(f.means[j], means[j]));
  for (std::size_t k = 0; k < centred.size(); k++)
    EXPECT_TRUE(same_bits(f.covariates[k], centred[k])) << k;
  EXPECT_EQ(f.strata, (std::vector<int>{0, 0, 0, 1, 0, 0, 0, 1}));
}

// A negative limit leaves at once through the not-converged exit, with the
// first Newton point as the coefficients but the start's score and inverse.
TEST_F(Coxfit2, NegativeLimitReturnsTheFirstNewtonPoint) {
  const Data d = two_strata();
  const std::vector<double> start = {0.3, -0.2};
  const Reference ref = fitfix::closed_form(as_seen(d), start, 1.0);
  const std::vector<long double> step = fitfix::newton_step(ref, 2);
  for (int limit : {-1, -7}) {
    SCOPED_TRACE("max_iter " + std::to_string(limit));
    Fit f(d, start, limit, 1.0);
    f.run();
    EXPECT_EQ(f.max_iter, limit);
    EXPECT_EQ(f.flag, kNotConverged);
    EXPECT_TRUE(same_bits(f.loglik[1], 0.0));
    EXPECT_TRUE(close(f.loglik[0], ref.loglik, 1e-12));
    for (int j = 0; j < 2; j++)
      EXPECT_TRUE(close(f.beta[j], start[j] + step[j], 1e-11)) << j;
    expect_score_of(f, ref, 1e-12);
    expect_inverse_of(f, ref, 1e-11);
    EXPECT_TRUE(close(f.score_test, fitfix::score_statistic(ref, 2), 1e-11));
  }
}

// A limit of 1 evaluates the first Newton point and stops there: all of
// beta, loglik[1], score and var belong to that point.
TEST_F(Coxfit2, LimitReachedReturnsTheLastPointEvaluated) {
  const Data d = two_strata();
  const std::vector<double> start = {0.0, 0.0};
  Fit first(d, start, -1, 1.0);
  first.run();
  Fit f(d, start, 1, 1.0);
  f.run();
  EXPECT_EQ(f.max_iter, 1);
  EXPECT_EQ(f.flag, kNotConverged);
  EXPECT_EQ(f.beta_vec(), first.beta_vec());
  const Reference there = fitfix::closed_form(as_seen(d), f.beta_vec(), 1.0);
  EXPECT_TRUE(close(f.loglik[1], there.loglik, 1e-12));
  EXPECT_GT(f.loglik[1], f.loglik[0]);
  expect_score_of(f, there, 1e-12);
  expect_inverse_of(f, there, 1e-11);
}

TEST_F(Coxfit2, ConvergedWritesTheIterationCount) {
  const Data d = two_strata();
  Fit f(d, {0.0, 0.0}, 30, 1.0);
  f.run();
  const int iters = f.max_iter;
  ASSERT_GE(iters, 2);
  ASSERT_LT(iters, 30);
  EXPECT_EQ(f.flag, 2);

  // At a maximum: the score vanishes, and the outputs belong to that point.
  const Reference there = fitfix::closed_form(as_seen(d), f.beta_vec(), 1.0);
  for (int j = 0; j < 2; j++)
    EXPECT_LT(std::fabs(static_cast<double>(there.score[j])), 1e-6) << j;
  EXPECT_TRUE(close(f.loglik[1], there.loglik, 1e-12));
  expect_score_of(f, there, 1e-12);
  expect_inverse_of(f, there, 1e-11);
  EXPECT_GT(f.loglik[1], f.loglik[0]);

  // One iteration fewer does not converge and leaves max_iter alone;
  // exactly enough converges with the same result.
  Fit short_of(d, {0.0, 0.0}, iters - 1, 1.0);
  short_of.run();
  EXPECT_EQ(short_of.max_iter, iters - 1);
  EXPECT_EQ(short_of.flag, kNotConverged);
  Fit exact(d, {0.0, 0.0}, iters, 1.0);
  exact.run();
  EXPECT_EQ(exact.max_iter, iters);
  EXPECT_EQ(exact.flag, 2);
  EXPECT_EQ(exact.beta_vec(), f.beta_vec());
  EXPECT_TRUE(same_bits(exact.loglik[1], f.loglik[1]));
}

// From beta = 3.5 the first Newton step overshoots to about -17, far worse;
// halving once is still worse; halving again lands within the tolerance
// 1e-3 of the start's log likelihood, so iteration 3 converges right after
// a halved step and reports 1000.
TEST_F(Coxfit2, ConvergedRightAfterHalvingReports1000) {
  const Data d = fitfix::simple({1, 2, 3, 4, 5}, {1, 0, 0, 1, 1},
                                {0, -2, 0, -2, -1}, 1);
  const double b0 = 3.5;
  auto fit = [&](int limit, double eps) {
    Fit f(d, {b0}, limit, 1.0);
    f.conv_eps = eps;
    f.run();
    return f;
  };
  const Fit newton = fit(-1, 1e-3);       // beta = b0 + first step
  const Fit one = fit(1, 1e-3);           // evaluates the Newton point
  const Fit two = fit(2, 1e-3);           // evaluates the first halving
  const Fit f = fit(10, 1e-3);
  const double t1 = newton.beta[0];
  const double h1 = (t1 + b0) * 0.5;
  const double h2 = (h1 + b0) * 0.5;

  ASSERT_LT(one.loglik[1], one.loglik[0]);  // the full step was worse
  EXPECT_TRUE(same_bits(two.beta[0], h1));
  ASSERT_LT(two.loglik[1], two.loglik[0]);  // and so was the first halving
  EXPECT_EQ(f.max_iter, 3);
  EXPECT_EQ(f.flag, kNotConverged);
  EXPECT_TRUE(same_bits(f.beta[0], h2));
  const Reference there = fitfix::closed_form(as_seen(d), {h2}, 1.0);
  EXPECT_TRUE(close(f.loglik[1], there.loglik, 1e-12));
  EXPECT_LE(std::fabs(1.0 - f.loglik[0] / f.loglik[1]), 1e-3);
  expect_score_of(f, there, 1e-12);
  expect_inverse_of(f, there, 1e-11);

  // Halving is forgotten after an accepted step: with a tight tolerance the
  // same start goes on to the maximum and reports the rank.
  const Fit tight = fit(50, 1e-9);
  EXPECT_LT(tight.max_iter, 50);
  EXPECT_GT(tight.max_iter, 3);
  EXPECT_EQ(tight.flag, 1);
  const Reference at_max = fitfix::closed_form(as_seen(d), tight.beta_vec(), 1.0);
  EXPECT_LT(std::fabs(static_cast<double>(at_max.score[0])), 1e-6);
}

// No events: every pass returns exactly 0, 0/0 never meets the test, and the
// fit runs to the limit. The information is 0, so the step is 0 too.
TEST_F(Coxfit2, NoEventsRunsToTheLimit) {
  const Data d = fitfix::simple({1, 2, 2, 3}, {0, 0, 0, 0}, {1, -1, 2, 0}, 1);
  Fit f(d, {0.25}, 4, 1.0);
  f.run();
  EXPECT_EQ(f.max_iter, 4);
  EXPECT_EQ(f.flag, kNotConverged);
  EXPECT_TRUE(same_bits(f.loglik[0], 0.0));
  EXPECT_TRUE(same_bits(f.loglik[1], 0.0));
  EXPECT_EQ(f.beta[0], 0.25);
  EXPECT_EQ(f.score[0], 0.0);
  EXPECT_EQ(f.score_test, 0.0);
  EXPECT_EQ(f.var(0, 0), 0.0);
}

// No covariates: the offsets-only model. The first iteration pass repeats
// the starting one, so the fit converges in iteration 1 with rank 0.
TEST_F(Coxfit2, NoCovariatesConvergesInOneIteration) {
  Data d;
  d.n = 6;
  d.p = 0;
  d.times = {1, 2, 2, 1, 3, 3};
  d.status = {1, 1, 1, 1, 1, 0};
  d.strata = {0, 0, 1, 0, 0, 0};
  d.weights = {1, 2, 0.5, 1, 3, 1};
  d.offsets = {0.5, -1, 2, 0.25, 0, -0.5};
  Fit f(d, {}, 10, 1.0);
  f.run();
  EXPECT_EQ(f.max_iter, 1);
  EXPECT_EQ(f.flag, 0);
  EXPECT_TRUE(same_bits(f.loglik[0], f.loglik[1]));
  Data seen = d;
  seen.strata[d.n - 1] = 1;
  EXPECT_TRUE(close(f.loglik[0], fitfix::closed_form(seen, {}, 1.0).loglik,
                    1e-13));
  EXPECT_TRUE(same_bits(f.score_test, 0.0));
  EXPECT_EQ(f.strata[d.n - 1], 1);
  // Nothing of length n_var is touched.
  EXPECT_TRUE(std::isnan(f.beta[0]) && std::isnan(f.means[0]) &&
              std::isnan(f.score[0]) && std::isnan(f.var_matrix[0]));
}

// ---------------------------------------------------------------------------
// Singular information

// Covariate 1 duplicates covariate 0: the information is exactly
// [[a, a], [a, a]], pivot 1 reduces to 0 and is dropped. The fit is the
// one-covariate fit, with a zero row and column at the dropped pivot.
TEST_F(Coxfit2, DuplicatedColumnGivesRankOneAndZeroRowAndColumn) {
  Data d = two_strata();
  for (int i = 0; i < d.n; i++) d.x[i + d.n] = d.x[i];
  Fit f(d, {0.0, 0.0}, 30, 1.0);
  f.run();

  Data single = two_strata();
  single.p = 1;
  single.x.resize(single.n);
  Fit g(single, {0.0}, 30, 1.0);
  g.run();
  ASSERT_EQ(g.flag, 1);

  EXPECT_EQ(f.flag, 1);
  EXPECT_EQ(f.max_iter, g.max_iter);
  EXPECT_TRUE(same_bits(f.beta[1], 0.0));
  EXPECT_EQ(f.beta[0], g.beta[0]);
  EXPECT_EQ(f.loglik[1], g.loglik[1]);
  for (int k = 0; k < 2; k++) {
    EXPECT_TRUE(same_bits(f.var(1, k), 0.0)) << k;
    EXPECT_TRUE(same_bits(f.var(k, 1), 0.0)) << k;
  }
  // The kept element is the inverse of the one-covariate information.
  const Reference there = fitfix::closed_form(as_seen(single), {f.beta[0]}, 1.0);
  EXPECT_LT(std::fabs(static_cast<double>(there.score[0])), 1e-6);
  EXPECT_TRUE(close(f.var(0, 0), 1.0L / there.info[0], 1e-11));
  EXPECT_TRUE(close(f.score_test, g.score_test, 1e-14));
}

// ---------------------------------------------------------------------------
// Score test and tie method

struct StartCase {
  std::string name;
  Data data;
  std::vector<double> start;
};

void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

class Coxfit2ScoreTest : public fitfix::FitTest,
                  public ::testing::WithParamInterface<StartCase> {};

// score_test comes in as the tie method and goes out as u' inv(I) u at the
// start, both checked against the closed form with that method.
TEST_P(Coxfit2ScoreTest, MatchesClosedFormUnderEitherMethod) {
  const StartCase &c = GetParam();
  const Data seen = as_seen(c.data);
  double loglik[2];
  for (int m = 0; m < 2; m++) {
    const double method = m;
    SCOPED_TRACE("tie method " + std::to_string(m));
    Fit f(c.data, c.start, 0, method);
    f.run();
    const Reference ref = fitfix::closed_form(seen, c.start, method);
    EXPECT_TRUE(close(f.loglik[0], ref.loglik, 1e-12));
    EXPECT_TRUE(close(f.score_test, fitfix::score_statistic(ref, c.data.p),
                      1e-11));
    loglik[m] = f.loglik[0];
  }
  // The data have tied events, so the two methods really differ.
  EXPECT_GT(std::fabs(loglik[0] - loglik[1]), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Coxfit2ScoreTest,
    ::testing::Values(
        StartCase{"TwoStrataAtZero", two_strata(), {0.0, 0.0}},
        StartCase{"TwoStrataAwayFromZero", two_strata(), {0.4, 0.7}},
        StartCase{"RandomThreeCovariates", fitfix::random_data(91u, 3, true),
                  fitfix::random_beta(4u, 3)}),
    [](const ::testing::TestParamInfo<StartCase> &info) {
      return info.param.name;
    });

// ---------------------------------------------------------------------------
// Storage

// Four row-pointer arrays of n_var pointers each, and nothing from the heap.
TEST_F(Coxfit2, FourRowPointerRequestsAndNoHeap) {
  for (int p : {0, 1, 3}) {
    SCOPED_TRACE("n_var " + std::to_string(p));
    const Data d = fitfix::random_data(13u, p, true);
    Fit f(d, std::vector<double>(p, 0.0), 5, 1.0);
    testalloc::transient_release();
    testalloc::heap_record();
    f.run();
    EXPECT_TRUE(testalloc::heap_stop().empty());
    const auto &req = testalloc::transient_requests();
    ASSERT_EQ(req.size(), 4u);
    for (const auto &r : req) {
      EXPECT_EQ(r.count, p);
      EXPECT_EQ(r.size, 8);
    }
    EXPECT_EQ(testalloc::transient_live(), 4u);
    testalloc::transient_release();
  }
}

// The work area is scratch only: whatever it holds on entry, the outputs
// are the same bits.
TEST_F(Coxfit2, WorkAreaContentsOnEntryDoNotMatter) {
  const Data d = fitfix::random_data(21u, 2, true);
  Fit a(d, {0.1, -0.1}, 20, 1.0);
  Fit b(d, {0.1, -0.1}, 20, 1.0);
  for (std::size_t k = 0; k < b.work.size(); k++)
    b.work[k] = (k % 2) ? 1e300 : -3.0;
  a.run();
  b.run();
  EXPECT_EQ(a.max_iter, b.max_iter);
  EXPECT_EQ(a.flag, b.flag);
  EXPECT_TRUE(same_bits(a.loglik[0], b.loglik[0]));
  EXPECT_TRUE(same_bits(a.loglik[1], b.loglik[1]));
  EXPECT_TRUE(same_bits(a.score_test, b.score_test));
  for (int j = 0; j < 2; j++) {
    EXPECT_TRUE(same_bits(a.beta[j], b.beta[j]));
    EXPECT_TRUE(same_bits(a.score[j], b.score[j]));
  }
  for (int k = 0; k < 4; k++)
    EXPECT_TRUE(same_bits(a.var_matrix[k], b.var_matrix[k]));
}

// ---------------------------------------------------------------------------
// Bits of the first pass and step

// The starting pass, score test, first step and zero-limit inverse of a
// two-covariate fit, transcribed in the library's operation order: columns
// centred on sums taken upward from 0; tie groups scanned downward; the pass
// swept downward with each product rounded where written; then the 2 x 2
// factorization L D L', the solve and the inverse written out by hand.
struct FirstStep {
  double loglik;
  double score[2];
  double step[2];
  double score_test;
  double var[3];  // (0,0), (0,1), (1,1)
};

FirstStep transcribe(const Data &raw, const std::vector<double> &beta,
                     double method) {
  const int n = raw.n;
  const Data d = as_seen(raw);  // columns centred, last flag 1
  auto x = [&](int j, int q) { return d.x[q + j * n]; };

  std::vector<double> tie_count(n, 0), tie_weight(n, 0);
  {
    long count = 0;
    double wsum = 0.0;
    for (int i = n - 1; i >= 0; i--) {
      if (i == 0 || d.strata[i - 1] == 1 || !(d.times[i] == d.times[i - 1])) {
        count += d.status[i];
        tie_count[i] = static_cast<double>(count);
        if (tie_count[i] > 0)
          tie_weight[i] = (d.status[i] * d.weights[i] + wsum) / tie_count[i];
        count = 0;
        wsum = 0.0;
      } else {
        count += d.status[i];
        wsum = wsum + d.status[i] * d.weights[i];
        tie_count[i] = 0;
      }
    }
  }

  double L = 0.0, u[2] = {0, 0}, info[2][2] = {{0, 0}, {0, 0}};
  double rs = 0, dr = 0, rx[2] = {0, 0}, dx[2] = {0, 0};
  double rxx[2][2] = {{0, 0}, {0, 0}}, dxx[2][2] = {{0, 0}, {0, 0}};
  for (int q = n - 1; q >= 0; q--) {
    if (d.strata[q] == 1) {
      rs = dr = 0;
      rx[0] = rx[1] = dx[0] = dx[1] = 0;
      rxx[0][0] = rxx[1][0] = rxx[1][1] = 0;
      dxx[0][0] = dxx[1][0] = dxx[1][1] = 0;
    }
    const double eta = (d.offsets[q] + beta[0] * x(0, q)) + beta[1] * x(1, q);
    const double risk = std::exp(eta) * d.weights[q];
    rs = rs + risk;
    dr = dr + d.status[q] * risk;
    for (int i = 0; i < 2; i++) {
      rx[i] = rx[i] + x(i, q) * risk;
      for (int j = 0; j <= i; j++)
        rxx[i][j] = rxx[i][j] + (x(i, q) * risk) * x(j, q);
    }
    if (d.status[q] == 1) {
      L = L + eta * d.weights[q];
      for (int i = 0; i < 2; i++) {
        u[i] = u[i] + d.weights[q] * x(i, q);
        dx[i] = dx[i] + x(i, q) * risk;
        for (int j = 0; j <= i; j++)
          dxx[i][j] = dxx[i][j] + (x(i, q) * risk) * x(j, q);
      }
    }
    if (tie_count[q] > 0) {
      const double dd = tie_count[q], w = tie_weight[q];
      for (double k = 0; k < dd; k = k + 1) {
        const double f = (k * method) / dd;
        const double D = rs - f * dr;
        L = L - std::log(D) * w;
        for (int i = 0; i < 2; i++) {
          const double mi = (rx[i] - dx[i] * f) / D;
          u[i] = u[i] - w * mi;
          for (int j = 0; j <= i; j++)
            info[j][i] = info[j][i] + (((rxx[i][j] - dxx[i][j] * f) / D) -
                                       ((rx[j] - dx[j] * f) * mi) / D) * w;
        }
      }
      dr = 0;
      dx[0] = dx[1] = 0;
      dxx[0][0] = dxx[1][0] = dxx[1][1] = 0;
    }
  }

  FirstStep out;
  out.loglik = L;
  out.score[0] = u[0];
  out.score[1] = u[1];
  // Factor: d0 = a00, l = a01 / d0, d1 = a11 - (l * l) * d0 (both pivots
  // kept for this data; the test checks the rank).
  const double d0 = info[0][0];
  const double l = info[0][1] / d0;
  const double d1 = info[1][1] - (l * l) * d0;
  // Solve: forward z1 = u1 - u0 * l; back s1 = z1 / d1, s0 = u0 / d0 - s1 l.
  const double z1 = u[1] - u[0] * l;
  out.step[1] = z1 / d1;
  out.step[0] = u[0] / d0 - out.step[1] * l;
  out.score_test = (0.0 + u[0] * out.step[0]) + u[1] * out.step[1];
  // Inverse: 1/d on the diagonal, the multiplier negated, then
  // (0,1) = (-l) * (1/d1) and (0,0) = 1/d0 + (0,1) * (-l).
  const double inv1 = 1.0 / d1;
  const double t = (-l) * inv1;
  out.var[0] = 1.0 / d0 + t * (-l);
  out.var[1] = t;
  out.var[2] = inv1;
  return out;
}

// On the small two-stratum set some operation orders happen to round alike;
// the larger random set, with four strata and many tie groups, tells them
// apart.
TEST_F(Coxfit2, FirstPassScoreTestAndStepToTheBit) {
  struct Case {
    const char *name;
    Data data;
    std::vector<double> start;
  };
  const Case cases[] = {
      {"two strata", two_strata(), {0.3, -0.2}},
      {"random", fitfix::random_data(5u, 2, true), fitfix::random_beta(8u, 2)}};
  for (const Case &c : cases) {
    for (double method : {0.0, 1.0}) {
      SCOPED_TRACE(std::string(c.name) + ", tie method " +
                   std::to_string(method));
      const FirstStep want = transcribe(c.data, c.start, method);

      Fit zero(c.data, c.start, 0, method);
      zero.run();
      ASSERT_EQ(zero.flag, 2);
      EXPECT_TRUE(same_bits(zero.loglik[0], want.loglik)) << zero.loglik[0];
      EXPECT_TRUE(same_bits(zero.score_test, want.score_test));
      for (int j = 0; j < 2; j++)
        EXPECT_TRUE(same_bits(zero.score[j], want.score[j])) << j;
      EXPECT_TRUE(same_bits(zero.var(0, 0), want.var[0]));
      EXPECT_TRUE(same_bits(zero.var(0, 1), want.var[1]));
      EXPECT_TRUE(same_bits(zero.var(1, 0), want.var[1]));
      EXPECT_TRUE(same_bits(zero.var(1, 1), want.var[2]));

      Fit newton(c.data, c.start, -1, method);
      newton.run();
      for (int j = 0; j < 2; j++)
        EXPECT_TRUE(same_bits(newton.beta[j], c.start[j] + want.step[j]))
            << j;
    }
  }
}

}  // namespace
