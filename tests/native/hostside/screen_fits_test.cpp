// The chunk fits of the host library against the module's own screen and
// fits, bit for bit:
//   - the statistics of the estimates loop are coxfitc_'s, which carries the
//     centred base block from fit to fit in the same way;
//   - a candidate with missing values gets what a complete candidate gets on
//     the subjects where it is observed (subjects removed by hand);
//   - its coefficient and variance are those of one coxfitx_ fit by hand;
//   - unfittable candidates get their reasons, and a screen that cannot
//     obtain its scratch arrays says so instead of passing as missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "screen_fits.h"
#include "test_alloc.h"

namespace {

using Vec = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// R's NA: a NaN with payload 1954.
double r_na() {
  std::uint64_t u = 0x7ff00000000007a2u;
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

int marks = 0, releases = 0;
void *count_mark() {
  marks++;
  return nullptr;
}
void count_release(void *) { releases++; }

qvhost::module_entries entries() {
  qvhost::module_entries m;
  m.coxfitx = &coxfitx_;
  m.coxfitc = &coxfitc_;
  m.mark = &count_mark;
  m.release = &count_release;
  return m;
}

// n subjects in time order (with ties), about 60% events, n_base base
// covariates and k candidates of dosage-like values 0, 1, 2 plus noise.
struct Chunk {
  int n, n_base, k;
  Vec time, base, x;
  std::vector<int> status;
};

Chunk make_chunk(int n, int n_base, int k, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Chunk c{n, n_base, k, Vec(n), Vec(static_cast<std::size_t>(n) * n_base),
          Vec(static_cast<std::size_t>(n) * k), std::vector<int>(n)};
  double t = 0.0;
  for (int i = 0; i < n; i++) {
    if (u(rng) < 0.8) t += u(rng);
    c.time[i] = t;
    c.status[i] = u(rng) < 0.6;
  }
  for (auto &v : c.base) v = u(rng) * 4 - 2;
  for (int j = 0; j < k; j++)
    for (int i = 0; i < n; i++)
      c.x[i + static_cast<std::size_t>(j) * n] =
          std::floor(u(rng) * 3) + 0.01 * u(rng) +
          (n_base ? 0.3 * c.base[i] : 0.0);
  return c;
}

qvhost::screen_setup setup_of(const Chunk &c, bool added) {
  return qvhost::screen_setup{c.n, c.time.data(), c.status.data(),
                              c.base.data(), c.n_base, added};
}

struct Outputs {
  Vec stat, coef, se, freq, step, step_gain;
  std::vector<int> iter, conv, aliased, n_used, events, reason;
  explicit Outputs(int k)
      : stat(k, -1), coef(k, -1), se(k, -1), freq(k, -1), step(k, -1),
        step_gain(k, -1), iter(k, -1),
        conv(k, -1), aliased(k, -1), n_used(k, -1), events(k, -1),
        reason(k, -1) {}
  qvhost::screen_out view(bool with_freq = true) {
    qvhost::screen_out o;
    o.stat = stat.data();
    o.coef = coef.data();
    o.se = se.data();
    o.iter = iter.data();
    o.conv = conv.data();
    o.aliased = aliased.data();
    o.n_used = n_used.data();
    o.events = events.data();
    o.reason = reason.data();
    if (with_freq) o.freq = freq.data();
    o.step = step.data();
    o.step_gain = step_gain.data();
    return o;
  }
};

Vec coxfitc_stats(const Chunk &c, bool added) {
  int n = c.n, k = c.k, nb = added ? c.n_base : 0, mode = added ? 0 : 1;
  int q = nb + 1;
  Vec base = c.base, x = c.x, work(2 * q * q + 3 * q + 2 * n), stats(k);
  if (base.empty()) base.push_back(0.0);
  Vec time = c.time;
  std::vector<int> status = c.status;
  coxfitc_(&n, &k, &nb, time.data(), status.data(), x.data(), base.data(),
           &mode, work.data(), stats.data());
  testalloc::transient_release();
  return stats;
}

class ScreenFits : public ::testing::Test {
 protected:
  void TearDown() override { testalloc::transient_release(); }
};

TEST_F(ScreenFits, EstimatesLoopGivesTheCompiledScreensStatistics) {
  for (bool added : {false, true}) {
    for (int n_base : {0, 3}) {
      Chunk c = make_chunk(60, n_base, 7, 11 + n_base);
      Outputs o(c.k);
      Vec dwork(qvhost::screen_scratch_doubles(c.n, c.n_base), kNaN);
      marks = releases = 0;
      qvhost::screen_fit_estimates(entries(), setup_of(c, added), c.x.data(),
                                   c.k, o.view(), dwork.data());
      Vec want = coxfitc_stats(c, added);
      for (int j = 0; j < c.k; j++) {
        EXPECT_EQ(bits(o.stat[j]), bits(want[j]))
            << "added " << added << " base " << n_base << " candidate " << j;
        EXPECT_EQ(o.conv[j], 1);
        EXPECT_GT(o.iter[j], 0);
        EXPECT_LT(o.iter[j], qvhost::screen_max_iter);
        EXPECT_EQ(o.aliased[j], 0);
      }
      // Every fit's transient storage is handed back right after it.
      EXPECT_EQ(marks, releases);
      EXPECT_GE(marks, c.k);
    }
  }
}

TEST_F(ScreenFits, EstimatesAreThoseOfOneFitByHand) {
  Chunk c = make_chunk(40, 2, 1, 5);
  Outputs o(1);
  Vec dwork(qvhost::screen_scratch_doubles(c.n, c.n_base));
  qvhost::screen_fit_estimates(entries(), setup_of(c, true), c.x.data(), 1,
                               o.view(), dwork.data());
  // The base fit, then base block (centred) plus candidate.
  int n = c.n, p = 2, q = 3, limit = 20, flag = 0;
  double eps = qvhost::screen_conv_eps, tol = qvhost::screen_chol_tol;
  Vec base = c.base, means(q), beta(q), score(q), var(q * q), ll(2),
      work(2 * q * q + 3 * q + 2 * n);
  coxfitx_(&limit, &n, &p, c.time.data(), c.status.data(), base.data(),
           means.data(), beta.data(), score.data(), var.data(), ll.data(),
           &flag, work.data(), &eps, &tol);
  double base_ll = ll[1];
  Vec x = base;
  x.insert(x.end(), c.x.begin(), c.x.end());
  std::fill(beta.begin(), beta.end(), 0.0);
  std::fill(work.begin(), work.end(), 0.0);
  limit = 20;
  coxfitx_(&limit, &n, &q, c.time.data(), c.status.data(), x.data(),
           means.data(), beta.data(), score.data(), var.data(), ll.data(),
           &flag, work.data(), &eps, &tol);
  EXPECT_EQ(bits(o.stat[0]), bits(2 * (ll[1] - base_ll)));
  EXPECT_EQ(bits(o.coef[0]), bits(beta[2]));
  EXPECT_EQ(bits(o.se[0]), bits(std::sqrt(var[8])));
  EXPECT_EQ(o.iter[0], limit);
}

// The chunk with subjects 'drop' removed: what the missing-value routine
// must fit for a candidate that is missing on them.
Chunk without(const Chunk &c, const std::vector<int> &drop) {
  Chunk s{0, c.n_base, c.k, {}, {}, {}, {}};
  std::vector<bool> gone(c.n, false);
  for (int i : drop) gone[i] = true;
  for (int i = 0; i < c.n; i++)
    if (!gone[i]) {
      s.time.push_back(c.time[i]);
      s.status.push_back(c.status[i]);
      s.n++;
    }
  for (int b = 0; b < c.n_base; b++)
    for (int i = 0; i < c.n; i++)
      if (!gone[i]) s.base.push_back(c.base[i + b * c.n]);
  for (int j = 0; j < c.k; j++)
    for (int i = 0; i < c.n; i++)
      if (!gone[i]) s.x.push_back(c.x[i + j * c.n]);
  return s;
}

TEST_F(ScreenFits, AMissingCandidateIsFittedOnItsObservedSubjects) {
  Chunk full = make_chunk(50, 2, 1, 9);
  std::vector<int> drop = {0, 7, 8, 30, 49};
  Chunk sub = without(full, drop);
  // Column 0 complete (a decoy), column 1 the candidate with the gaps.
  Chunk c = full;
  c.k = 2;
  c.x.insert(c.x.begin(), full.x.begin(), full.x.end());
  for (int i : drop) c.x[c.n + i] = kNaN;
  const int col = 1;
  for (bool added : {false, true}) {
    for (bool estimates : {false, true}) {
      Outputs o(1);
      Vec dwork(qvhost::screen_scratch_doubles(c.n, c.n_base));
      std::vector<int> iwork(qvhost::screen_scratch_ints(c.n));
      int rc = qvhost::screen_fit_missing(entries(), setup_of(c, added),
                                          c.x.data(), &col, 1, estimates,
                                          r_na(), o.view(), dwork.data(),
                                          iwork.data());
      ASSERT_EQ(rc, qvhost::screen_ok);
      Vec want = coxfitc_stats(sub, added);
      EXPECT_EQ(bits(o.stat[0]), bits(want[0]))
          << "added " << added << " estimates " << estimates;
      EXPECT_EQ(o.n_used[0], sub.n);
      int events = 0;
      long double sum = 0;
      for (int i = 0; i < sub.n; i++) {
        events += sub.status[i];
        sum += sub.x[i];
      }
      EXPECT_EQ(o.events[0], events);
      EXPECT_EQ(o.reason[0], qvhost::reason_none);
      EXPECT_EQ(bits(o.freq[0]),
                bits(static_cast<double>(sum) / (2.0 * sub.n)));
      if (estimates) {
        Outputs e(1);
        Vec dw(qvhost::screen_scratch_doubles(sub.n, sub.n_base));
        qvhost::screen_fit_estimates(entries(), setup_of(sub, added),
                                     sub.x.data(), 1, e.view(), dw.data());
        EXPECT_EQ(bits(o.coef[0]), bits(e.coef[0]));
        EXPECT_EQ(bits(o.se[0]), bits(e.se[0]));
        EXPECT_EQ(o.iter[0], e.iter[0]);
        EXPECT_EQ(o.conv[0], 1);
      }
    }
  }
}

TEST_F(ScreenFits, UnfittableCandidatesGetTheirReasons) {
  // 12 subjects; base column 0 is a step of the subject index.
  Chunk c = make_chunk(12, 1, 4, 3);
  for (int i = 0; i < c.n; i++) c.status[i] = i % 2;
  const int n = c.n;
  auto cell = [&](int i, int j) -> double & { return c.x[i + j * n]; };
  // 0: observed only on censored subjects.
  for (int i = 0; i < n; i++) cell(i, 0) = i % 2 ? kNaN : i;
  // 1: a single distinct value where observed.
  for (int i = 0; i < n; i++) cell(i, 1) = i < 3 ? kNaN : 2.0;
  // 2: a copy of the base column where observed: aliased in the added mode.
  for (int i = 0; i < n; i++) cell(i, 2) = i == 4 ? kNaN : c.base[i];
  // 3: one observed value.
  for (int i = 0; i < n; i++) cell(i, 3) = i == 5 ? 1.0 : kNaN;
  std::vector<int> cols = {0, 1, 2, 3};
  for (bool estimates : {false, true}) {
    Outputs o(4);
    Vec dwork(qvhost::screen_scratch_doubles(n, 1));
    std::vector<int> iwork(n);
    ASSERT_EQ(qvhost::screen_fit_missing(entries(), setup_of(c, true),
                                         c.x.data(), cols.data(), 4,
                                         estimates, r_na(), o.view(),
                                         dwork.data(), iwork.data()),
              qvhost::screen_ok);
    EXPECT_EQ(o.reason[0], qvhost::reason_no_events);
    EXPECT_EQ(o.events[0], 0);
    EXPECT_EQ(o.n_used[0], 6);
    EXPECT_EQ(o.reason[1], qvhost::reason_constant);
    EXPECT_EQ(o.reason[3], qvhost::reason_constant);
    EXPECT_EQ(o.n_used[3], 1);
    // Unfitted candidates keep what the caller put there.
    EXPECT_EQ(o.stat[0], -1.0);
    if (estimates) {
      // With estimates the aliased flag and the raw fit come back; the
      // caller's rule for an infinite coefficient settles the reason.
      EXPECT_EQ(o.reason[2], qvhost::reason_none);
      EXPECT_EQ(o.aliased[2], 1);
      EXPECT_TRUE(std::isfinite(o.step[2]));
    } else {
      EXPECT_EQ(o.reason[2], qvhost::reason_aliased);
      EXPECT_EQ(bits(o.stat[2]), bits(r_na()));
    }
  }
}

TEST_F(ScreenFits, ANonConvergingFitIsReportedAtTheLimit) {
  // Every subject has an event and the candidate orders the event times:
  // its coefficient grows without bound, and the fit stops at its limit.
  Chunk c = make_chunk(40, 0, 1, 4);
  for (int i = 0; i < c.n; i++) {
    c.time[i] = i + 1.0;
    c.status[i] = 1;
    c.x[i] = -(i + 1.0);
  }
  Outputs o(1);
  Vec dwork(qvhost::screen_scratch_doubles(c.n, 0));
  qvhost::screen_fit_estimates(entries(), setup_of(c, false), c.x.data(), 1,
                               o.view(), dwork.data());
  EXPECT_EQ(o.conv[0], 0);
  EXPECT_EQ(o.iter[0], qvhost::screen_max_iter);
  EXPECT_EQ(bits(o.stat[0]), bits(coxfitc_stats(c, false)[0]));
}

TEST_F(ScreenFits, AScreenWithoutScratchSaysSo) {
  Chunk c = make_chunk(20, 1, 1, 8);
  c.x[3] = kNaN;
  const int col = 0;
  Outputs o(1);
  Vec dwork(qvhost::screen_scratch_doubles(c.n, 1));
  std::vector<int> iwork(c.n);
  testalloc::heap_record(1);  // coxfitc_'s first scratch array
  int rc = qvhost::screen_fit_missing(entries(), setup_of(c, true), c.x.data(),
                                      &col, 1, false, r_na(), o.view(),
                                      dwork.data(), iwork.data());
  testalloc::heap_stop();
  EXPECT_EQ(rc, qvhost::screen_no_scratch);
}

}  // namespace

namespace {

TEST_F(ScreenFits, TheStatisticsAreCoxfitcsOnTheChunkItself) {
  for (bool added : {false, true}) {
    Chunk c = make_chunk(50, 2, 6, 31);
    Vec before = c.x, base_before = c.base;
    Vec stat(c.k), dwork(qvhost::screen_scratch_doubles(c.n, c.n_base));
    qvhost::screen_stats(entries(), setup_of(c, added), c.x.data(), c.k,
                         r_na(), stat.data(), dwork.data());
    Vec want = coxfitc_stats(c, added);
    for (int j = 0; j < c.k; j++) EXPECT_EQ(bits(stat[j]), bits(want[j]));
    // Neither the candidates nor the caller's base are written.
    EXPECT_EQ(c.x, before);
    EXPECT_EQ(c.base, base_before);
  }
}

}  // namespace
