// The host entries coxfitx_ and coxfitc_: their heap scratch arrays (sizes,
// order, release, and what happens when a request fails), the row-pointer
// arrays they leave for the host to reclaim, the screening tolerances, and
// the screen's statistics against fits made one at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "entries/scratch.h"
#include "quolvin64.h"
#include "test_alloc.h"

namespace {

using Vec = std::vector<double>;

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Bitwise equality of two arrays, reporting the first difference.
::testing::AssertionResult same_bits(const Vec &a, const Vec &b) {
  if (a.size() != b.size())
    return ::testing::AssertionFailure()
           << "lengths " << a.size() << " and " << b.size();
  for (std::size_t i = 0; i < a.size(); i++)
    if (bits_of(a[i]) != bits_of(b[i]))
      return ::testing::AssertionFailure()
             << "element " << i << ": " << a[i] << " vs " << b[i];
  return ::testing::AssertionSuccess();
}

// A value no fit produces, to see which outputs were written.
constexpr double kUnwritten = -7.0e300;

// Twelve observations sorted by time, with tied events at 2, at 4 (with a
// censored observation in the group) and a run of three tied events at the
// highest indices.
struct Data {
  int n = 12;
  Vec times = {1, 2, 2, 3, 4, 4, 4, 5, 6, 7, 7, 7};
  std::vector<int> status = {1, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 1};
  // Small integers with integer means: centring them is exact, and centring
  // the result again subtracts exactly 0, so every candidate fit of the
  // added mode sees the same base block whichever fits before it ran.
  Vec base = {1, 0, 2, 1, 3, 0, 1, 2, 0, 1, 0, 1,   // mean 1
              2, 5, 1, 3, 0, 4, 2, 1, 3, 0, 2, 1};  // mean 2
  int n_base = 2;
  // Four candidates; the second is all zeros.
  Vec cand = {0.3, -1.2, 0.7, 0.1, 1.9, -0.4, 0.2, 0.0, 1.1, -0.8, 0.5, 0.6,
              0,   0,    0,   0,   0,   0,    0,   0,   0,   0,    0,   0,
              1.5, 0.2,  0.9, 2.2, 0.1, 0.3,  1.7, 0.4, 2.5, 0.8,  1.2, 0.35,
              -0.6, 0.9, -1.1, 0.25, -0.3, 1.4, 0.05, -0.9, 0.7, 1.3, -0.2, 0.45};
  int n_cand = 4;
  int work_len(int n_var) const { return 2 * n_var * n_var + 3 * n_var + 2 * n; }
};

// Everything one coxfitx_ call reads and writes, prefilled so that unwritten
// outputs can be told apart.
struct FitArgs {
  int max_iter = 20;
  int n_obs;
  int n_var;
  Vec times;
  std::vector<int> status;
  Vec x, means, beta, score, var, loglik, work;
  int flag = -999;
  double conv_eps = quolvin::screen_conv_eps;
  double chol_tol = quolvin::screen_chol_tol;

  FitArgs(const Data &d, const Vec &cols, int p)
      : n_obs(d.n), n_var(p), times(d.times), status(d.status), x(cols),
        means(p, kUnwritten), beta(p, 0.0), score(p, kUnwritten),
        var(p * p, kUnwritten), loglik(2, kUnwritten),
        work(d.work_len(p), kUnwritten) {}

  void run_x() {
    coxfitx_(&max_iter, &n_obs, &n_var, times.data(), status.data(), x.data(),
             means.data(), beta.data(), score.data(), var.data(),
             loglik.data(), &flag, work.data(), &conv_eps, &chol_tol);
  }

  // The same fit through coxfit2_ with the defaults coxfitx_ supplies.
  void run_2(double tie_method = 1.0) {
    Vec offsets(n_obs, 0.0), weights(n_obs, 1.0);
    std::vector<int> strata(n_obs, 0);
    double score_test = tie_method;
    coxfit2_(&max_iter, &n_obs, &n_var, times.data(), status.data(), x.data(),
             offsets.data(), weights.data(), strata.data(), means.data(),
             beta.data(), score.data(), var.data(), loglik.data(), &flag,
             work.data(), &conv_eps, &chol_tol, &score_test);
  }

  // Every output, in one comparable vector (integers widened exactly).
  Vec outputs() const {
    Vec all;
    for (const Vec *v : {&x, &means, &beta, &score, &var, &loglik, &work})
      all.insert(all.end(), v->begin(), v->end());
    all.push_back(max_iter);
    all.push_back(flag);
    return all;
  }
};

Vec column_range(const Vec &m, int n, int first, int count) {
  return Vec(m.begin() + first * n, m.begin() + (first + count) * n);
}

// Everything one coxfitc_ call reads and writes.
struct ScreenArgs {
  int n_obs, n_cand, n_base, mode;
  Vec times;
  std::vector<int> status;
  Vec cand, base, work, lr;

  ScreenArgs(const Data &d, int mode_) : ScreenArgs(d, mode_, d.n_cand) {}
  ScreenArgs(const Data &d, int mode_, int n_cand_)
      : n_obs(d.n), n_cand(n_cand_), n_base(d.n_base),
        mode(mode_), times(d.times), status(d.status), cand(d.cand),
        base(d.base), work(d.work_len(d.n_base + 1), kUnwritten),
        // One element past the last statistic, which must stay unwritten.
        lr(d.n_cand + 1, kUnwritten) {}

  void run() {
    coxfitc_(&n_obs, &n_cand, &n_base, times.data(), status.data(),
             cand.data(), base.data(), &mode, work.data(), lr.data());
  }
};

std::vector<std::size_t> screen_sizes(std::int64_t n, std::int64_t q,
                                      int fits) {
  std::vector<std::size_t> s = {
      static_cast<std::size_t>(8 * q),     static_cast<std::size_t>(8 * n),
      static_cast<std::size_t>(8 * n * q), static_cast<std::size_t>(8 * q * q),
      static_cast<std::size_t>(8 * q),     static_cast<std::size_t>(8 * q)};
  for (int f = 0; f < fits; f++) {
    s.push_back(static_cast<std::size_t>(8 * n));
    s.push_back(static_cast<std::size_t>(4 * n));
    s.push_back(static_cast<std::size_t>(8 * n));
  }
  return s;
}

class Entries : public ::testing::Test {
 protected:
  void TearDown() override {
    testalloc::heap_stop();
    testalloc::transient_release();
  }
};

// ---------------------------------------------------------------------------
// Screening tolerances and heap scratch helper.

TEST_F(Entries, ScreenTolerancesAreSinglePrecisionLiteralsWidened) {
  EXPECT_EQ(bits_of(quolvin::screen_conv_eps), 0x3E112E0BE0000000ULL);
  EXPECT_EQ(bits_of(quolvin::screen_chol_tol), 0x3D7FFFFF80000000ULL);
  // Not the nearby doubles they might be mistaken for.
  EXPECT_NE(bits_of(quolvin::screen_conv_eps), bits_of(1e-9));
  EXPECT_NE(bits_of(quolvin::screen_chol_tol), bits_of(std::ldexp(1.0, -39)));
  EXPECT_EQ(quolvin::screen_conv_eps, 9.999999717180685e-10);
  EXPECT_EQ(quolvin::screen_chol_tol, 1.8189889698649875e-12);
}

TEST_F(Entries, ScratchAllocRequestSizes) {
  struct Case {
    std::int64_t count;
    std::size_t size;
    std::size_t bytes;
  };
  const Case cases[] = {{0, 8, 1},  {-1, 8, 1}, {INT64_MIN, 4, 1},
                        {1, 4, 4},  {12, 8, 96}, {12, 4, 48},
                        {3, 1, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count));
    testalloc::heap_record();
    void *p = quolvin::scratch_alloc(c.count, c.size);
    ASSERT_NE(p, nullptr);
    std::free(p);
    EXPECT_EQ(testalloc::heap_outstanding(), 0);
    EXPECT_EQ(testalloc::heap_stop(), std::vector<std::size_t>{c.bytes});
  }
}

TEST_F(Entries, ScratchAllocSizeOverflowFailsWithoutRequest) {
  const std::int64_t counts[] = {std::int64_t{1} << 61, INT64_MAX};
  for (std::int64_t count : counts) {
    testalloc::heap_record();
    EXPECT_EQ(quolvin::scratch_alloc(count, 8), nullptr);
    EXPECT_TRUE(testalloc::heap_stop().empty()) << count;
  }
}

// ---------------------------------------------------------------------------
// coxfitx_

TEST_F(Entries, CoxfitxRequestsThreeArraysAndFreesThem) {
  const Data d;
  for (int max_iter : {20, 0}) {
    SCOPED_TRACE("max_iter " + std::to_string(max_iter));
    FitArgs a(d, column_range(d.cand, d.n, 0, 2), 2);
    a.max_iter = max_iter;
    testalloc::heap_record();
    a.run_x();
    const long outstanding = testalloc::heap_outstanding();
    EXPECT_EQ(testalloc::heap_stop(),
              (std::vector<std::size_t>{96, 48, 96}));  // offsets, strata, weights
    EXPECT_EQ(outstanding, 0);
    // The fit ran: four row-pointer views of two rows each.
    EXPECT_EQ(testalloc::transient_requests().size(), 4u);
    EXPECT_TRUE(std::isfinite(a.loglik[0]));
    testalloc::transient_release();
  }
}

// A failed request stops the allocations, releases what was obtained, and
// no fit runs: no output is written and no row pointer is requested.
TEST_F(Entries, CoxfitxFailedScratchLeavesOutputsUntouched) {
  const Data d;
  for (int k = 1; k <= 3; k++) {
    SCOPED_TRACE("failing request " + std::to_string(k));
    FitArgs a(d, column_range(d.cand, d.n, 0, 2), 2);
    a.beta = {0.25, -0.5};
    const Vec before = a.outputs();
    testalloc::heap_record(k);
    a.run_x();
    const long outstanding = testalloc::heap_outstanding();
    const std::vector<std::size_t> sizes = testalloc::heap_stop();
    const std::vector<std::size_t> all = {96, 48, 96};
    EXPECT_EQ(sizes, std::vector<std::size_t>(all.begin(), all.begin() + k));
    EXPECT_EQ(outstanding, 0);
    EXPECT_TRUE(testalloc::transient_requests().empty());
    EXPECT_TRUE(same_bits(a.outputs(), before));
    testalloc::transient_release();
  }
}

// With no observations every request is for 1 byte, and no fit runs: the
// fit's write of the last stratum flag would land before the 1-byte array
// (under the sanitizers, a heap overflow). Every output is left untouched
// and the three arrays are released, as when a request fails.
TEST_F(Entries, CoxfitxNoObservationsRunsNoFit) {
  const Data d;
  for (int n_obs : {0, -3}) {
    SCOPED_TRACE("n_obs " + std::to_string(n_obs));
    FitArgs a(d, column_range(d.cand, d.n, 0, 1), 1);
    a.n_obs = n_obs;
    const Vec before = a.outputs();
    testalloc::heap_record();
    a.run_x();
    const long outstanding = testalloc::heap_outstanding();
    EXPECT_EQ(testalloc::heap_stop(), (std::vector<std::size_t>{1, 1, 1}));
    EXPECT_EQ(outstanding, 0);
    EXPECT_TRUE(testalloc::transient_requests().empty());
    EXPECT_TRUE(same_bits(a.outputs(), before));
  }
}

// A screen with no observations runs none of its fits either: each
// candidate's statistic is NaN (the fit never wrote its log likelihoods),
// in both modes, and the base covariates are not touched.
TEST_F(Entries, CoxfitcNoObservationsRunsNoFit) {
  const Data d;
  for (int mode : {1, 0}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ScreenArgs s(d, mode);
    s.n_obs = 0;
    const int fits = mode == 1 ? d.n_cand : d.n_cand + 1;
    testalloc::heap_record();
    s.run();
    const long outstanding = testalloc::heap_outstanding();
    // Requests of 0 bytes are made as 1 byte.
    std::vector<std::size_t> sizes = screen_sizes(0, d.n_base + 1, fits);
    for (std::size_t &b : sizes) b = b == 0 ? 1 : b;
    EXPECT_EQ(testalloc::heap_stop(), sizes);
    EXPECT_EQ(outstanding, 0);
    EXPECT_TRUE(testalloc::transient_requests().empty());
    for (int c = 0; c < d.n_cand; c++)
      EXPECT_TRUE(std::isnan(s.lr[c])) << "candidate " << c;
    EXPECT_EQ(bits_of(s.lr[d.n_cand]), bits_of(kUnwritten));
    EXPECT_TRUE(same_bits(s.base, d.base));
    EXPECT_TRUE(same_bits(s.cand, d.cand));
  }
}

TEST_F(Entries, CoxfitxIsCoxfit2WithDefaults) {
  const Data d;
  struct Case {
    const char *name;
    Vec cols;
    int p;
    Vec start;
    int max_iter;
  };
  const Case cases[] = {
      {"two candidates from zero", column_range(d.cand, d.n, 2, 2), 2, {0, 0}, 20},
      {"base and a candidate from a start",
       [&] {
         Vec c = d.base;
         c.insert(c.end(), d.cand.begin(), d.cand.begin() + d.n);
         return c;
       }(),
       3, {0.1, -0.2, 0.3}, 20},
      {"zero limit", column_range(d.cand, d.n, 0, 1), 1, {0.4}, 0},
      {"one iteration, not converged", column_range(d.cand, d.n, 0, 1), 1, {0}, 1},
      {"no covariates", Vec{}, 0, Vec{}, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FitArgs viax(d, c.cols, c.p), via2(d, c.cols, c.p);
    viax.beta = via2.beta = c.start;
    viax.max_iter = via2.max_iter = c.max_iter;
    viax.run_x();
    via2.run_2();
    EXPECT_TRUE(same_bits(viax.outputs(), via2.outputs()));
    // The covariates came back centred, and the fit did something.
    if (c.p > 0) {
      EXPECT_NE(bits_of(viax.x[0]), bits_of(c.cols[0]));
    }
    EXPECT_TRUE(std::isfinite(viax.loglik[1]));

    // A second call on fresh copies repeats the first exactly: the tie
    // method is Efron's on every call.
    FitArgs again(d, c.cols, c.p);
    again.beta = c.start;
    again.max_iter = c.max_iter;
    again.run_x();
    EXPECT_TRUE(same_bits(again.outputs(), viax.outputs()));
    testalloc::transient_release();
  }
  // Breslow's fit of the same data differs, so the comparison above could
  // tell the two tie methods apart.
  FitArgs efron(d, column_range(d.cand, d.n, 2, 2), 2);
  FitArgs breslow(d, column_range(d.cand, d.n, 2, 2), 2);
  efron.run_x();
  breslow.run_2(0.0);
  EXPECT_NE(efron.loglik[0], breslow.loglik[0]);
}

// ---------------------------------------------------------------------------
// coxfitc_: heap requests, row pointers, failures.

TEST_F(Entries, CoxfitcHeapRequestsInEveryMode) {
  const Data d;
  struct Case {
    int mode, n_cand, n_base, fits;
  };
  const Case cases[] = {
      {1, 4, 2, 4},   // candidates alone; n_base still sizes the arrays
      {0, 4, 2, 5},   // base fit first, then every candidate
      {-1, 3, 2, 4},  {2, 4, 0, 5},
      {1, 0, 2, 0},   // no candidate: no fit
      {1, -2, 2, 0},  {0, 0, 2, 1},  // no candidate: the base fit only
      {7, -1, 2, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", n_cand " +
                 std::to_string(c.n_cand) + ", n_base " +
                 std::to_string(c.n_base));
    ScreenArgs s(d, c.mode, c.n_cand);
    s.n_base = c.n_base;
    testalloc::heap_record();
    s.run();
    const long outstanding = testalloc::heap_outstanding();
    EXPECT_EQ(testalloc::heap_stop(), screen_sizes(d.n, c.n_base + 1, c.fits));
    EXPECT_EQ(outstanding, 0);
    testalloc::transient_release();
  }
}

TEST_F(Entries, CoxfitcNoObservationsRequestsOneByteEach) {
  // The six arrays are made to fail at the last, so nothing runs.
  const Data d;
  for (int n_obs : {0, -4}) {
    ScreenArgs s(d, 1);
    s.n_obs = n_obs;
    testalloc::heap_record(6);
    s.run();
    const long outstanding = testalloc::heap_outstanding();
    EXPECT_EQ(testalloc::heap_stop(),
              (std::vector<std::size_t>{24, 1, 1, 72, 24, 24}));
    EXPECT_EQ(outstanding, 0);
    EXPECT_TRUE(testalloc::transient_requests().empty());
  }
}

TEST_F(Entries, CoxfitcRowPointerRequests) {
  const Data d;
  for (int mode : {1, 0}) {
    for (int n_base : {2, 0}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", n_base " +
                   std::to_string(n_base));
      ScreenArgs s(d, mode);
      s.n_base = n_base;
      s.run();
      const auto &req = testalloc::transient_requests();
      const int fits = mode == 1 ? d.n_cand : d.n_cand + 1;
      ASSERT_EQ(req.size(), static_cast<std::size_t>(4 * fits));
      long total = 0;
      for (std::size_t r = 0; r < req.size(); r++) {
        EXPECT_EQ(req[r].size, static_cast<int>(sizeof(double *)));
        // The base fit's four views come first, n_base rows each.
        const long rows = mode == 1 ? 1 : (r < 4 ? n_base : n_base + 1);
        EXPECT_EQ(req[r].count, rows) << "request " << r;
        total += req[r].count;
      }
      EXPECT_EQ(total, mode == 1 ? 4 * d.n_cand
                                 : 4 * (n_base + d.n_cand * (n_base + 1)));
      testalloc::transient_release();
    }
  }
}

// Each heap request of a screen is made to fail in turn. A failure among
// the six arrays of the call leaves lr_stats untouched and runs no fit; a
// failure inside a fit gives that fit's candidate NaN (every candidate, when
// it is the base fit) and leaves the other statistics as in a run without
// failure.
TEST_F(Entries, CoxfitcEachFailedRequest) {
  const Data d;
  for (int mode : {1, 0}) {
    ScreenArgs ref(d, mode);
    ref.run();
    testalloc::transient_release();
    for (int c = 0; c < d.n_cand; c++)
      ASSERT_TRUE(std::isfinite(ref.lr[c])) << "candidate " << c;

    const int fits = mode == 1 ? d.n_cand : d.n_cand + 1;
    const std::vector<std::size_t> all = screen_sizes(d.n, d.n_base + 1, fits);
    const int total = static_cast<int>(all.size());
    for (int k = 1; k <= total; k++) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", failing request " +
                   std::to_string(k));
      ScreenArgs s(d, mode);
      testalloc::heap_record(k);
      s.run();
      const long outstanding = testalloc::heap_outstanding();
      const std::vector<std::size_t> sizes = testalloc::heap_stop();
      EXPECT_EQ(outstanding, 0);
      EXPECT_TRUE(same_bits(s.cand, d.cand));
      EXPECT_EQ(bits_of(s.lr[d.n_cand]), bits_of(kUnwritten));

      if (k <= 6) {
        // The call's own arrays: allocation stops at the failure.
        EXPECT_EQ(sizes, std::vector<std::size_t>(all.begin(), all.begin() + k));
        EXPECT_TRUE(testalloc::transient_requests().empty());
        EXPECT_TRUE(same_bits(s.lr, Vec(d.n_cand + 1, kUnwritten)));
        EXPECT_TRUE(same_bits(s.base, d.base));
        EXPECT_TRUE(same_bits(s.work, Vec(s.work.size(), kUnwritten)));
        testalloc::transient_release();
        continue;
      }
      // A fit's arrays: the fit stops allocating, the others go on.
      const int failed_fit = (k - 7) / 3;
      std::vector<std::size_t> expected_sizes = all;
      const int skipped = 2 - (k - 7) % 3;  // requests the failed fit never made
      expected_sizes.erase(expected_sizes.begin() + k,
                           expected_sizes.begin() + k + skipped);
      EXPECT_EQ(sizes, expected_sizes);
      EXPECT_EQ(testalloc::transient_requests().size(),
                static_cast<std::size_t>(4 * (fits - 1)));
      const bool base_failed = mode != 1 && failed_fit == 0;
      const int failed_cand = mode == 1 ? failed_fit : failed_fit - 1;
      for (int c = 0; c < d.n_cand; c++) {
        if (base_failed || c == failed_cand) {
          EXPECT_TRUE(std::isnan(s.lr[c])) << "candidate " << c;
        } else {
          EXPECT_EQ(bits_of(s.lr[c]), bits_of(ref.lr[c])) << "candidate " << c;
        }
      }
      if (base_failed) {
        EXPECT_TRUE(same_bits(s.base, d.base));
      }
      testalloc::transient_release();
    }
  }
}

// ---------------------------------------------------------------------------
// coxfitc_: the added mode reproduced one fit at a time, with base data
// whose centring is not exact, so that every candidate fit re-centres the
// base block a little.

TEST_F(Entries, CoxfitcAddedModeIsTheSequenceOfItsFits) {
  Data d;
  d.base = {0.1, 0.7, 0.3, 1.9, 0.2, 0.45, 1.3, 0.6, 0.05, 0.9, 1.1, 0.33,
            2.1, 0.4, 1.7, 0.3, 0.9, 1.25, 0.15, 0.8, 1.6, 0.7, 0.35, 0.95};
  ScreenArgs s(d, 0);
  s.run();

  const int q = d.n_base + 1;
  FitArgs base_fit(d, d.base, d.n_base);
  base_fit.run_x();
  EXPECT_TRUE(same_bits(s.base, base_fit.x));  // left centred, as the fit left it
  Vec combined = base_fit.x;
  combined.resize(static_cast<std::size_t>(d.n) * q);
  bool drifted = false;
  for (int c = 0; c < d.n_cand; c++) {
    std::copy(d.cand.begin() + c * d.n, d.cand.begin() + (c + 1) * d.n,
              combined.begin() + d.n_base * d.n);
    FitArgs fit(d, combined, q);
    fit.run_x();
    for (int i = 0; i < d.n * d.n_base; i++)
      drifted = drifted || bits_of(fit.x[i]) != bits_of(combined[i]);
    combined = fit.x;  // the next fit sees the block as this one left it
    const double expected = 2.0 * (fit.loglik[1] - base_fit.loglik[1]);
    EXPECT_EQ(bits_of(s.lr[c]), bits_of(expected)) << "candidate " << c;
  }
  // The data do exercise the re-centring of the base block.
  EXPECT_TRUE(drifted);
  EXPECT_TRUE(same_bits(s.cand, d.cand));
}

}  // namespace
