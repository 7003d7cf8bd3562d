// The candidate loop through coxfit2_: on rows that are the subjects, in
// one stratum with unit weights, its statistics are the compiled screen's
// (coxfitc_) bit for bit, alone and added to base covariates; on laid-out
// rows with a subject map, negative weights and two strata, every output is
// that of coxfit2_ called by itself on the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "../support/test_alloc.h"
#include "quolvin64.h"
#include "screen_coxfit2.h"

namespace {

using Vec = std::vector<double>;

// The screen's tolerances: single-precision 1e-9 and 1.818989e-12.
const double kEps = 9.999999717180685e-10;
const double kTol = 1.8189889698649875e-12;
const int kLimit = 20;

std::uint64_t bits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

qvhost::module_entries linked() {
  qvhost::module_entries m;
  m.coxfitx = &coxfitx_;
  m.coxfitc = &coxfitc_;
  m.coxfit2 = &coxfit2_;
  return m;
}

struct Data {
  int n, k, nb;
  Vec time, cand, base;
  std::vector<int> status, flags;
};

Data make_data(int n, int k, int nb, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Data d{n, k, nb, {}, {}, {}, {}, {}};
  double t = 0;
  for (int i = 0; i < n; i++) {
    t += (u(rng) < 0.3) ? 0 : u(rng);  // some ties
    d.time.push_back(t);
    d.status.push_back(u(rng) < 0.7);
    d.flags.push_back(i == n - 1);
  }
  for (int i = 0; i < n * k; i++) d.cand.push_back(std::floor(3 * u(rng)));
  for (int i = 0; i < n * nb; i++) d.base.push_back(u(rng) - 0.5);
  return d;
}

// The fits' row-pointer arrays come from the transient allocator, which
// the host reclaims after each call; here each test reclaims them.
class ScreenCoxfit2 : public ::testing::Test {
 protected:
  void TearDown() override { testalloc::transient_release(); }
};

TEST_F(ScreenCoxfit2, SubjectRowsGiveTheCompiledScreensBits) {
  Data d = make_data(60, 5, 2, 7);
  qvhost::module_entries m = linked();
  Vec ones(d.n, 1.0);
  qvhost::coxfit2_rows rows;
  rows.n = d.n;
  rows.time = d.time.data();
  rows.status = d.status.data();
  rows.weights = ones.data();
  rows.flags = d.flags.data();
  for (int added = 0; added < 2; added++) {
    int nb = added ? d.nb : 0;
    int q = nb + 1;
    // The compiled screen.
    Vec cand = d.cand, base = d.base;
    Vec work(2 * q * q + 3 * q + 2 * d.n);
    Vec stats(d.k);
    int n = d.n, k = d.k, mode = added ? 0 : 1;
    coxfitc_(&n, &k, &nb, d.time.data(), d.status.data(), cand.data(),
             base.data(), &mode, work.data(), stats.data());
    // The base fit, whose centred block and log likelihood the loop takes.
    Vec block = d.base;
    double base_ll = 0;
    if (added) {
      int it = kLimit, flag = 0;
      Vec means(nb), beta(nb, 0.0), score(nb), var(nb * nb), ll(2);
      Vec w(2 * nb * nb + 3 * nb + 2 * n);
      double eps = kEps, tol = kTol;
      coxfitx_(&it, &n, &nb, d.time.data(), d.status.data(), block.data(),
               means.data(), beta.data(), score.data(), var.data(), ll.data(),
               &flag, w.data(), &eps, &tol);
      base_ll = ll[1];
    }
    Vec out(6 * d.k), beta(q * d.k);
    Vec reals(qvhost::screen_coxfit2_reals(d.n, nb));
    std::vector<int> ints(d.n);
    qvhost::screen_coxfit2(m, rows, block.data(), nb, added, base_ll,
                           d.cand.data(), d.n, d.k, kLimit, kEps, kTol,
                           reals.data(), ints.data(), out.data(),
                           beta.data());
    for (int j = 0; j < d.k; j++) {
      EXPECT_EQ(bits(out[6 * j]), bits(stats[j])) << "added " << added
                                                  << " candidate " << j;
      EXPECT_EQ(out[6 * j + 4], 1.0);
      EXPECT_EQ(bits(out[6 * j + 1]), bits(beta[q * j + nb]));
    }
  }
}

TEST_F(ScreenCoxfit2, LaidOutRowsGiveEachFitOfCoxfit2) {
  // 30 subjects; rows: every subject, then copies of subjects 3, 8, ...
  // with the negative weight, in two strata, sorted within them by time.
  Data d = make_data(30, 4, 0, 11);
  struct Row { int stratum; double time; int status; double weight; int subj; };
  std::vector<Row> laid;
  for (int i = 0; i < d.n; i++)
    laid.push_back({i % 2, d.time[i], d.status[i], 1.0 + 0.5 * (i % 3), i});
  for (int i = 3; i < d.n; i += 5)
    laid.push_back({i % 2, d.time[i] * 0.5, 0, -(1.0 + 0.5 * (i % 3)), i});
  std::stable_sort(laid.begin(), laid.end(), [](const Row &a, const Row &b) {
    return a.stratum != b.stratum ? a.stratum < b.stratum : a.time < b.time;
  });
  int n = static_cast<int>(laid.size());
  Vec time, weights;
  std::vector<int> status, flags, subject;
  for (int i = 0; i < n; i++) {
    time.push_back(laid[i].time);
    status.push_back(laid[i].status);
    weights.push_back(laid[i].weight);
    subject.push_back(laid[i].subj);
    flags.push_back(i == n - 1 || laid[i + 1].stratum != laid[i].stratum);
  }
  qvhost::coxfit2_rows rows;
  rows.n = n;
  rows.time = time.data();
  rows.status = status.data();
  rows.weights = weights.data();
  rows.flags = flags.data();
  rows.subject = subject.data();
  Vec out(6 * d.k), beta(d.k);
  Vec reals(qvhost::screen_coxfit2_reals(n, 0));
  std::vector<int> ints(n);
  qvhost::screen_coxfit2(linked(), rows, nullptr, 0, false, 0.0,
                         d.cand.data(), d.n, d.k, kLimit, kEps, kTol,
                         reals.data(), ints.data(), out.data(), beta.data());
  for (int j = 0; j < d.k; j++) {
    Vec x(n), off(n, 0.0), means(1), b(1, 0.0), score(1), var(1), ll(2);
    Vec work(2 + 3 + 2 * n);
    for (int i = 0; i < n; i++) x[i] = d.cand[j * d.n + subject[i]];
    std::vector<int> st = flags;
    int it = kLimit, p = 1, flag = 0;
    double eps = kEps, tol = kTol, method = 1;
    coxfit2_(&it, &n, &p, time.data(), status.data(), x.data(), off.data(),
             weights.data(), st.data(), means.data(), b.data(), score.data(),
             var.data(), ll.data(), &flag, work.data(), &eps, &tol, &method);
    ASSERT_NE(flag, 1000);
    EXPECT_EQ(bits(out[6 * j]), bits(2 * (ll[1] - ll[0])));
    EXPECT_EQ(bits(out[6 * j + 1]), bits(b[0]));
    EXPECT_EQ(bits(out[6 * j + 2]), bits(std::sqrt(var[0])));
    EXPECT_EQ(out[6 * j + 3], it);
    EXPECT_EQ(out[6 * j + 5], var[0] == 0 ? 1.0 : 0.0);
  }
}

}  // namespace
