// A screen of candidates alone shares the log likelihood at the coefficient
// 0 between its fits. Its statistics must be those of the same candidates
// screened one per call and of each candidate fitted by itself through
// coxfitx_, bit for bit, whatever order the candidates come in: NaN and Inf
// candidates (whose passes at 0 cannot share anything), a candidate of
// zeros (every pass of its fit is at 0), and ordinary ones. The work area
// after the screen must be what the last fit alone leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "coxfit/coxfit_internal.h"
#include "entries/default_fit.h"
#include "entries/scratch.h"
#include "fit_fixture.h"
#include "quolvin64.h"
#include "same_bits.h"
#include "test_alloc.h"

namespace {

using Vec = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using testbits::bits;

struct Observations {
  int n;
  Vec times;
  std::vector<int> status;
};

// n observations sorted by time, about 70% events; with ties the times are
// whole numbers.
Observations observations(unsigned seed, int n, bool ties) {
  std::mt19937 gen(seed);
  std::exponential_distribution<double> wait(0.1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Observations o{n, Vec(n), std::vector<int>(n)};
  for (double &t : o.times) t = ties ? std::round(wait(gen)) : wait(gen);
  std::sort(o.times.begin(), o.times.end());
  for (int &s : o.status) s = unit(gen) < 0.7 ? 1 : 0;
  return o;
}

struct Candidate {
  std::string name;
  Vec x;
};

std::vector<Candidate> candidates(unsigned seed, int n) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  auto normal = [&] {
    Vec v(n);
    for (double &x : v) x = z(gen);
    return v;
  };
  Vec with_nan = normal(), with_inf = normal(), huge = normal();
  with_nan[n / 3] = kNaN;
  with_inf[n / 2] = -kInf;
  huge[7] = 1e300;
  Vec binary(n);
  for (int i = 0; i < n; i++) binary[i] = (i * 7) % 3 == 0 ? 1.0 : 0.0;
  return {{"NaN", with_nan},         {"Normal1", normal()},
          {"Zeros", Vec(n, 0.0)},    {"Inf", with_inf},
          {"Constant", Vec(n, 2.5)}, {"Normal2", normal()},
          {"Huge", huge},            {"Binary", binary},
          {"Normal3", normal()}};
}

struct Screen {
  Vec lr, work;
};

Screen screen(const Observations &o, const std::vector<Candidate> &cands) {
  int n_obs = o.n, n_cand = static_cast<int>(cands.size()), n_base = 0,
      mode = 1;
  Vec times = o.times, cols, base(1, 0.0);
  std::vector<int> status = o.status;
  for (const Candidate &c : cands) cols.insert(cols.end(), c.x.begin(), c.x.end());
  Screen s{Vec(n_cand, kNaN), Vec(5 + 2 * o.n, -1.0)};
  coxfitc_(&n_obs, &n_cand, &n_base, times.data(), status.data(), cols.data(),
           base.data(), &mode, s.work.data(), s.lr.data());
  testalloc::transient_release();
  return s;
}

// The candidate fitted by itself: 2 (loglik[1] - loglik[0]).
Screen fit_alone(const Observations &o, const Candidate &c) {
  int max_iter = 20, n_obs = o.n, n_var = 1, flag = 0;
  Vec times = o.times, x = c.x, means(1), beta(1, 0.0), score(1), var(1),
      loglik(2, kNaN), work(5 + 2 * o.n, -1.0);
  std::vector<int> status = o.status;
  double conv_eps = quolvin::screen_conv_eps;
  double chol_tol = quolvin::screen_chol_tol;
  coxfitx_(&max_iter, &n_obs, &n_var, times.data(), status.data(), x.data(),
           means.data(), beta.data(), score.data(), var.data(), loglik.data(),
           &flag, work.data(), &conv_eps, &chol_tol);
  testalloc::transient_release();
  return {Vec{2.0 * (loglik[1] - loglik[0])}, work};
}

class ScreenAlone : public ::testing::TestWithParam<bool> {};

TEST_P(ScreenAlone, SameBitsAsEachCandidateByItself) {
  const bool ties = GetParam();
  const Observations o = observations(ties ? 31u : 32u, 400, ties);
  std::vector<Candidate> cands = candidates(33u, o.n);

  // Every order that matters for the shared value: the NaN candidate first
  // (it must not fill it), the zero candidate first (all of its passes are
  // at 0), and the candidates reversed.
  std::vector<std::vector<Candidate>> orders = {cands};
  std::vector<Candidate> zeros_first = cands;
  std::swap(zeros_first[0], zeros_first[2]);
  orders.push_back(zeros_first);
  orders.push_back(std::vector<Candidate>(cands.rbegin(), cands.rend()));

  for (const std::vector<Candidate> &order : orders) {
    SCOPED_TRACE("first " + order.front().name);
    const Screen all = screen(o, order);
    for (std::size_t c = 0; c < order.size(); c++) {
      SCOPED_TRACE(order[c].name);
      const Screen one = screen(o, {order[c]});
      const Screen alone = fit_alone(o, order[c]);
      EXPECT_EQ(bits(all.lr[c]), bits(one.lr[0]));
      EXPECT_EQ(bits(all.lr[c]), bits(alone.lr[0]));
      if (c + 1 == order.size()) {
        EXPECT_EQ(bits(all.work), bits(one.work));
        EXPECT_EQ(bits(all.work), bits(alone.work));
      }
    }
  }
  // The table covers what it means to: ordinary candidates get a positive
  // statistic, the zero candidate exactly 0, the NaN and Inf ones NaN.
  const Screen all = screen(o, cands);
  EXPECT_GT(all.lr[1], 0.0);
  EXPECT_EQ(bits(all.lr[2]), bits(0.0));
  EXPECT_TRUE(std::isnan(all.lr[0]));
  EXPECT_TRUE(std::isnan(all.lr[3]));
}

INSTANTIATE_TEST_SUITE_P(Ties, ScreenAlone, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? std::string("Tied")
                                             : std::string("Distinct");
                         });

}  // namespace

// The fits of a screen share one state and one work area, fit after fit.
// Fitted that way, through the driver, every fit must give what coxfit2_
// gives by itself on a fresh work area, output for output and slot for
// slot, bit for bit, over data with strata, weights and ties (the state
// serves fits with zero offsets) and candidates of every kind, in an order
// where the state is filled by one candidate and used by the next: a fit
// that may move, a NaN and an Inf candidate (no pass of theirs may use the
// state), a candidate of zeros (every pass at 0), a huge value, and fits
// stopped after their first pass or their first iteration.
struct SharedFit {
  std::string name;
  Vec x;
  int max_iter;
};

TEST(ScreenState, FitsSharingOneStateMatchCoxfit2) {
  struct DataCase {
    std::string name;
    fitfix::Data d;
  };
  std::vector<DataCase> data;
  for (bool ties : {true, false}) {
    fitfix::Data d = fitfix::random_data(ties ? 41u : 42u, 1, ties);
    d.offsets.assign(d.n, 0.0);
    data.push_back({ties ? "StrataWeightsTies" : "StrataWeightsNoTies", d});
    const Observations o = observations(ties ? 43u : 44u, 300, ties);
    data.push_back({ties ? "OneStratumTies" : "OneStratumNoTies",
                    fitfix::simple(o.times, o.status, Vec(o.n, 0.0), 1)});
  }

  for (const DataCase &c : data) {
    const int n = c.d.n;
    std::vector<SharedFit> fits;
    for (const Candidate &cand : candidates(45u, n))
      fits.push_back({cand.name, cand.x, 20});
    fits.push_back({"FirstPassOnly", fits[1].x, 0});
    fits.push_back({"OneIteration", fits[5].x, 1});
    fits.push_back({"Again", fits[1].x, 20});

    quolvin::zero_pass_state state = {false, 0.0, false};
    Vec work(5 + 2 * n, kNaN);
    for (const SharedFit &f : fits) {
      SCOPED_TRACE(c.name + ", " + f.name);
      fitfix::Data d = c.d;
      d.x = f.x;
      fitfix::Fit want(d, {0.0}, f.max_iter, 1.0);
      want.run();
      testalloc::transient_release();

      fitfix::Fit got(d, {0.0}, f.max_iter, 1.0);
      quolvin::fit_cox(&got.max_iter, &got.n_obs, &got.n_var,
                       got.times.data(), got.status.data(),
                       got.covariates.data(), got.offsets.data(),
                       got.weights.data(), got.strata.data(), got.means.data(),
                       got.beta.data(), got.score.data(),
                       got.var_matrix.data(), got.loglik, &got.flag,
                       work.data(), &got.conv_eps, &got.chol_tol,
                       &got.score_test, &state);
      testalloc::transient_release();

      EXPECT_EQ(bits(Vec(got.loglik, got.loglik + 2)),
                bits(Vec(want.loglik, want.loglik + 2)));
      EXPECT_EQ(bits(got.beta), bits(want.beta));
      EXPECT_EQ(bits(got.score), bits(want.score));
      EXPECT_EQ(bits(got.var_matrix), bits(want.var_matrix));
      EXPECT_EQ(bits(got.means), bits(want.means));
      EXPECT_EQ(bits(got.covariates), bits(want.covariates));
      EXPECT_EQ(bits(got.score_test), bits(want.score_test));
      EXPECT_EQ(got.flag, want.flag);
      EXPECT_EQ(got.max_iter, want.max_iter);
      EXPECT_EQ(got.strata, want.strata);
      EXPECT_EQ(bits(work), bits(want.work));
    }
    // The fits used what they share.
    EXPECT_TRUE(state.have_loglik);
    EXPECT_TRUE(state.have_tie_groups);
  }
}

// The screen runs most fits four to a sweep. On both vector units, every
// statistic must be that of the candidate fitted by itself through
// coxfitx_, bit for bit, and the work area what the last fit alone leaves,
// over tables of candidates whose fits end at different iterations (one
// that converges at once, ordinary ones, a strong one, one that runs to
// the limit of 20 because every carrier is censored), fail (a constant:
// singular information; a huge value: risks that overflow; NaN and Inf
// values, fitted outside the lanes while lanes are busy), 0/1/2 dosages
// and binary ones, with counts of candidates that are not a multiple of
// four, on data with ties of every size and without ties.
namespace {

std::vector<Candidate> lane_table(unsigned seed, const Observations &o) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int n = o.n;
  auto make = [&](auto value) {
    Vec v(n);
    for (int i = 0; i < n; i++) v[i] = value(i);
    return v;
  };
  auto dosage = [&](double maf) {
    return make([&](int) { return double((unit(gen) < maf) + (unit(gen) < maf)); });
  };
  Vec carriers_censored(n, 0.0);
  for (int i = 0, k = 0; i < n && k < 5; i++)
    if (o.status[i] == 0) carriers_censored[i] = 1.0, k++;
  Vec strong = make([&](int i) { return o.status[i] + 0.3 * z(gen); });
  Vec huge = make([&](int) { return z(gen); });
  huge[n / 4] = 1e300;
  Vec with_nan = dosage(0.2), with_inf = make([&](int) { return z(gen); });
  with_nan[3] = kNaN;
  with_inf[n - 2] = kInf;
  return {{"Dosage05", dosage(0.05)},       {"Normal", make([&](int) { return z(gen); })},
          {"Constant", Vec(n, 1.0)},        {"Dosage40", dosage(0.4)},
          {"Strong", strong},               {"CarriersCensored", carriers_censored},
          {"NaN", with_nan},                {"Huge", huge},
          {"Binary", make([&](int i) { return i % 7 == 0 ? 1.0 : 0.0; })},
          {"Zeros", Vec(n, 0.0)},           {"Inf", with_inf},
          {"Dosage20", dosage(0.2)},        {"Normal2", make([&](int) { return z(gen); })},
          // Falls with the index: without ties every event has the largest
          // value of its risk set, and the log likelihood rises towards 0
          // for as long as the fit runs.
          {"Falling", make([&](int i) { return -static_cast<double>(i); })},
          // Values near the largest double: their sum overflows (a NaN
          // mean, fitted outside the lanes), or it cancels and the lane's
          // risks overflow.
          {"SumOverflows", make([&](int i) { return i < 2 ? 1.7e308 : 0.0; })},
          {"NearLargest", make([&](int i) { return i % 2 ? 1.7e308 : -1.7e308; })}};
}

struct Direct {
  Vec lr, work;
};

// quolvin::screen_alone on a chosen unit, with coxfitc_'s scratch arrays.
Direct screen_on(const Observations &o, const std::vector<Candidate> &cands,
                 quolvin::vector_unit unit) {
  Vec times = o.times, cols;
  std::vector<int> status = o.status;
  for (const Candidate &c : cands) cols.insert(cols.end(), c.x.begin(), c.x.end());
  const int n_cand = static_cast<int>(cands.size());
  Direct s{Vec(n_cand + 1, -7e300), Vec(5 + 2 * o.n, -1.0)};
  Vec beta(1), column_buf(o.n), means(1), score(1), var(1);
  quolvin::screen_alone(o.n, n_cand, times.data(), status.data(), cols.data(),
                        s.work.data(), s.lr.data(), beta.data(),
                        column_buf.data(), means.data(), score.data(),
                        var.data(), unit);
  testalloc::transient_release();
  return s;
}

}  // namespace

TEST(ScreenLanes, EveryCountAndUnitMatchesEachFitAlone) {
  std::vector<Observations> data = {observations(61u, 300, true),
                                    observations(62u, 211, false)};
  // Tie groups of every size from 1 to 9.
  Observations sizes{0, {}, {}};
  for (int size = 1; size <= 9; size++)
    for (int k = 0; k < size; k++) {
      sizes.times.push_back(size);
      sizes.status.push_back(k == 2 ? 0 : 1);
    }
  sizes.n = static_cast<int>(sizes.times.size());
  data.push_back(sizes);

  std::vector<quolvin::vector_unit> units = {quolvin::vector_unit::plain};
  if (quolvin::vector_unit_available(quolvin::vector_unit::avx2))
    units.push_back(quolvin::vector_unit::avx2);

  for (std::size_t k = 0; k < data.size(); k++) {
    const Observations &o = data[k];
    const std::vector<Candidate> all = lane_table(70u + k, o);
    std::vector<double> alone;
    for (const Candidate &c : all) alone.push_back(fit_alone(o, c).lr[0]);
    // The full table, and its first 1 to 9 candidates.
    for (std::size_t count : {all.size(), std::size_t{1}, std::size_t{2},
                              std::size_t{3}, std::size_t{5}, std::size_t{6},
                              std::size_t{9}}) {
      const std::vector<Candidate> cands(all.begin(), all.begin() + count);
      const Screen last = fit_alone(o, cands.back());
      for (quolvin::vector_unit unit : units) {
        SCOPED_TRACE("data " + std::to_string(k) + ", " +
                     std::to_string(count) + " candidates, unit " +
                     std::to_string(static_cast<int>(unit)));
        const Direct s = screen_on(o, cands, unit);
        for (std::size_t c = 0; c < count; c++)
          EXPECT_EQ(bits(s.lr[c]), bits(alone[c])) << cands[c].name;
        EXPECT_EQ(bits(s.lr[count]), bits(-7e300));
        EXPECT_EQ(bits(s.work), bits(last.work));
      }
    }
    // The table reaches its cases: without ties the falling candidate's
    // fit runs to the limit of 20 iterations, the others converge at
    // several different ones,
    // the constant and the zeros give 0, the NaN and Inf candidates NaN.
    std::vector<int> iterations;
    for (const Candidate &c : all) {
      int max_iter = 20, n_obs = o.n, n_var = 1, flag = 0;
      Vec times = o.times, x = c.x, means(1), beta(1, 0.0), score(1), var(1),
          loglik(2), work(5 + 2 * o.n);
      std::vector<int> status = o.status;
      double conv_eps = quolvin::screen_conv_eps;
      double chol_tol = quolvin::screen_chol_tol;
      coxfitx_(&max_iter, &n_obs, &n_var, times.data(), status.data(),
               x.data(), means.data(), beta.data(), score.data(), var.data(),
               loglik.data(), &flag, work.data(), &conv_eps, &chol_tol);
      testalloc::transient_release();
      iterations.push_back(flag == 1000 ? 21 : max_iter);
    }
    if (k == 1) {
      EXPECT_EQ(iterations[13], 21);
    }
    std::sort(iterations.begin(), iterations.end());
    EXPECT_GE(std::unique(iterations.begin(), iterations.end()) -
                  iterations.begin(),
              3);
    EXPECT_EQ(bits(alone[2]), bits(0.0));
    EXPECT_EQ(bits(alone[9]), bits(0.0));
    EXPECT_TRUE(std::isnan(alone[6]));
    EXPECT_TRUE(std::isnan(alone[10]));
  }
}

// Each candidate makes its fit's heap requests (three arrays) and, when
// they succeed, four row-pointer requests, in candidate order, whether a
// lane or coxfitx_'s code fits it. A failed request gives exactly that
// candidate a NaN statistic and leaves every other one as it was.
TEST(ScreenLanes, RequestsInCandidateOrderAndEachFailure) {
  const Observations o = observations(63u, 120, true);
  const std::vector<Candidate> cands = lane_table(80u, o);
  const int n_cand = static_cast<int>(cands.size());
  const Screen ref = screen(o, cands);

  for (int f = 0; f <= n_cand; f++) {
    // f = n_cand: no failure.
    for (int which = 0; which < 3; which++) {
      if (f == n_cand && which > 0) break;
      SCOPED_TRACE("candidate " + std::to_string(f) + ", request " +
                   std::to_string(which));
      const int fail_at = f == n_cand ? 0 : 6 + 3 * f + which + 1;
      Vec times = o.times, cols, base(1, 0.0);
      std::vector<int> status = o.status;
      for (const Candidate &c : cands) cols.insert(cols.end(), c.x.begin(), c.x.end());
      int n_obs = o.n, nc = n_cand, n_base = 0, mode = 1;
      Vec lr(n_cand, -7e300), work(5 + 2 * o.n, -1.0);
      testalloc::heap_record(fail_at);
      coxfitc_(&n_obs, &nc, &n_base, times.data(), status.data(), cols.data(),
               base.data(), &mode, work.data(), lr.data());
      const long outstanding = testalloc::heap_outstanding();
      const std::vector<std::size_t> sizes = testalloc::heap_stop();
      EXPECT_EQ(outstanding, 0);

      std::vector<std::size_t> want = {8, 8u * o.n, 8u * o.n, 8, 8, 8};
      for (int c = 0; c < n_cand; c++) {
        const int made = c == f ? which + 1 : 3;
        const std::size_t fit[3] = {8u * o.n, 4u * o.n, 8u * o.n};
        for (int r = 0; r < made; r++) want.push_back(fit[r]);
      }
      EXPECT_EQ(sizes, want);
      const auto &req = testalloc::transient_requests();
      EXPECT_EQ(req.size(), static_cast<std::size_t>(
                                4 * (f == n_cand ? n_cand : n_cand - 1)));
      for (const auto &r : req) EXPECT_EQ(r.count, 1);
      for (int c = 0; c < n_cand; c++) {
        if (c == f) {
          EXPECT_TRUE(std::isnan(lr[c])) << cands[c].name;
        } else {
          EXPECT_EQ(bits(lr[c]), bits(ref.lr[c])) << cands[c].name;
        }
      }
      testalloc::transient_release();
    }
  }
}
