// The score kernels: score_chunk against a direct transcription of the
// Efron sums (loops over the event times, risk sets summed afresh), the
// base block's projection against its closed form, and the cumulant grid
// and sweeps against the cumulant generating function of a two-point
// distribution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "score.h"

namespace {

struct efron_case {
  std::vector<double> time, r, g;
  std::vector<int> status;
};

// Score and information of g at the risks r: for every event time with d
// events, k = 0 .. d - 1, f = k/d, D = S0 - f E0, m = (S1 - f E1)/D;
// U += sum of g over the events - sum_k m, I += sum_k (S2 - f E2)/D - m^2.
void direct_sums(const efron_case &c, double *u, double *info) {
  const std::size_t n = c.time.size();
  double mean = 0;
  for (double v : c.g) mean += v;
  mean /= static_cast<double>(n);
  *u = 0;
  *info = 0;
  std::vector<double> done;
  for (std::size_t e = 0; e < n; e++) {
    if (c.status[e] != 1) continue;
    const double t = c.time[e];
    bool seen = false;
    for (double v : done) seen = seen || v == t;
    if (seen) continue;
    done.push_back(t);
    double s0 = 0, s1 = 0, s2 = 0, e0 = 0, e1 = 0, e2 = 0, d = 0;
    for (std::size_t i = 0; i < n; i++) {
      const double gc = c.g[i] - mean;
      if (c.time[i] >= t) {
        s0 += c.r[i];
        s1 += c.r[i] * gc;
        s2 += c.r[i] * gc * gc;
      }
      if (c.time[i] == t && c.status[i] == 1) {
        e0 += c.r[i];
        e1 += c.r[i] * gc;
        e2 += c.r[i] * gc * gc;
        d += 1;
        *u += gc;
      }
    }
    for (double k = 0; k < d; k++) {
      const double f = k / d, den = s0 - f * e0, m = (s1 - f * e1) / den;
      *u -= m;
      *info += (s2 - f * e2) / den - m * m;
    }
  }
}

// The base terms of score_chunk for p = 0 covariates at the risks r, by
// the same definitions: M_i = status_i - r_i Lambda_i, group coefficients.
struct terms {
  std::vector<double> m, a, c0, c1, c2;
  std::vector<int> group;
};

terms make_terms(const efron_case &c) {
  const std::size_t n = c.time.size();
  terms t;
  t.m.assign(n, 0);
  t.a.assign(n, 0);
  t.group.assign(n, -1);
  std::vector<double> lambda(n, 0);
  int groups = 0;
  for (std::size_t s = 0; s < n; s++) {
    if (s > 0 && c.time[s] == c.time[s - 1]) continue;  // not a run start
    double d = 0, s0 = 0, e0 = 0;
    for (std::size_t i = 0; i < n; i++) {
      if (c.time[i] >= c.time[s]) s0 += c.r[i];
      if (c.time[i] == c.time[s] && c.status[i] == 1) {
        e0 += c.r[i];
        d += 1;
      }
    }
    if (d == 0) continue;
    t.group[s] = groups++;
    double c0 = 0, c1 = 0, c2 = 0;
    for (double k = 0; k < d; k++) {
      const double f = k / d, den = s0 - f * e0;
      c0 += 1 / (den * den);
      c1 += f / (den * den);
      c2 += f * f / (den * den);
      for (std::size_t i = 0; i < n; i++) {
        if (c.time[i] > c.time[s] ||
            (c.time[i] == c.time[s] && c.status[i] != 1))
          lambda[i] += 1 / den;
        else if (c.time[i] == c.time[s])
          lambda[i] += (1 - f) / den;
      }
    }
    t.c0.push_back(c0);
    t.c1.push_back(c1);
    t.c2.push_back(c2);
  }
  for (std::size_t i = 0; i < n; i++) {
    t.a[i] = c.r[i] * lambda[i];
    t.m[i] = (c.status[i] == 1 ? 1.0 : 0.0) - t.a[i];
  }
  return t;
}

efron_case random_case(unsigned seed, std::size_t n, int n_times) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> tt(1, n_times);
  std::bernoulli_distribution ev(0.5);
  std::normal_distribution<double> z(0, 1);
  efron_case c;
  for (std::size_t i = 0; i < n; i++) c.time.push_back(tt(rng));
  std::sort(c.time.begin(), c.time.end());
  for (std::size_t i = 0; i < n; i++) {
    c.status.push_back(ev(rng) ? 1 : 0);
    c.r.push_back(std::exp(0.5 * z(rng)));
    c.g.push_back(std::floor(3 * std::abs(z(rng))) + 5);
  }
  c.status[0] = 1;
  return c;
}

qvhost::score_base base_of(const efron_case &c, const terms &t) {
  qvhost::score_base b;
  b.n = c.time.size();
  b.m = t.m.data();
  b.a = t.a.data();
  b.r = c.r.data();
  b.status = c.status.data();
  b.group = t.group.data();
  b.n_groups = t.c0.size();
  b.c0 = t.c0.data();
  b.c1 = t.c1.data();
  b.c2 = t.c2.data();
  return b;
}

TEST(ScoreChunk, MatchesTheEfronSumsWithTies) {
  for (unsigned seed = 1; seed <= 6; seed++) {
    const efron_case c = random_case(seed, 25 + 5 * seed, seed % 2 ? 4 : 15);
    const terms t = make_terms(c);
    const qvhost::score_base b = base_of(c, t);
    double u, info, ss, sum, work[4];
    qvhost::score_chunk(b, c.g.data(), 1, &u, &info, &ss, &sum, work);
    double ru, rinfo;
    direct_sums(c, &ru, &rinfo);
    EXPECT_NEAR(u, ru, 1e-12 * (1 + std::abs(ru))) << "seed " << seed;
    EXPECT_NEAR(info, rinfo, 1e-11 * rinfo) << "seed " << seed;
    EXPECT_GE(ss, info);
  }
}

TEST(ScoreChunk, ProjectsOutTheBaseBlock) {
  // With base terms V and var, I_eff = I_gg - (g'V) var (V'g); columns of
  // a chunk are independent of each other.
  const efron_case c = random_case(9, 30, 10);
  const terms t = make_terms(c);
  qvhost::score_base b = base_of(c, t);
  const std::size_t n = c.time.size(), p = 2;
  std::vector<double> vt(n * p), var = {0.5, 0.1, 0.1, 0.25};
  for (std::size_t i = 0; i < n; i++) {
    vt[i * p] = std::sin(1.0 + i);
    vt[i * p + 1] = std::cos(2.0 * i);
  }
  std::vector<double> x(c.g);
  for (std::size_t i = 0; i < n; i++) x.push_back(c.g[n - 1 - i] * 0.5);
  double u0[2], i0[2], s0[2], t0[2], work[8];
  qvhost::score_chunk(b, x.data(), 2, u0, i0, s0, t0, work);
  b.p = p;
  b.vt = vt.data();
  b.var = var.data();
  double u[2], info[2], ss[2], sums[2];
  qvhost::score_chunk(b, x.data(), 2, u, info, ss, sums, work);
  for (std::size_t col = 0; col < 2; col++) {
    const double *g = x.data() + col * n;
    double mean = 0;
    for (std::size_t i = 0; i < n; i++) mean += g[i];
    const double total = mean;
    mean /= static_cast<double>(n);
    double w0 = 0, w1 = 0;
    for (std::size_t i = 0; i < n; i++) {
      w0 += (g[i] - mean) * vt[i * p];
      w1 += (g[i] - mean) * vt[i * p + 1];
    }
    const double proj = w0 * (0.5 * w0 + 0.1 * w1) + w1 * (0.1 * w0 + 0.25 * w1);
    EXPECT_EQ(u[col], u0[col]);
    EXPECT_EQ(sums[col], total);
    EXPECT_EQ(ss[col], s0[col]);
    EXPECT_NEAR(info[col], i0[col] - proj, 1e-12 * std::abs(i0[col]));
  }
}

// A two-point distribution: n q values 1 - q and n (1 - q) values -q, mean
// 0; K0(t) = log(q e^{t(1-q)} + (1-q) e^{-tq}).
TEST(CgfGrid, InterpolatesAndExtendsTheCumulants) {
  const std::size_t n = 40;
  const double q = 0.1;
  std::vector<double> mc;
  for (std::size_t i = 0; i < n; i++) mc.push_back(i < 4 ? 1 - q : -q);
  auto k0 = [&](double t) {
    return std::log(q * std::exp(t * (1 - q)) + (1 - q) * std::exp(-t * q));
  };
  auto k1 = [&](double t) {
    const double w = q * std::exp(t * (1 - q));
    const double v = (1 - q) * std::exp(-t * q);
    return (w * (1 - q) - v * q) / (w + v);
  };
  auto k2 = [&](double t) {
    const double w = q * std::exp(t * (1 - q));
    const double v = (1 - q) * std::exp(-t * q);
    return w * v / ((w + v) * (w + v));
  };
  const double lo = -10, h = 1.0 / 16;
  const std::size_t nodes = 321;
  std::vector<double> t(nodes), a(nodes), b(nodes), c(nodes), d(nodes);
  for (std::size_t j = 0; j < nodes; j++) t[j] = lo + j * h;
  std::vector<double> work(n);
  qvhost::cgf_nodes(mc.data(), n, t.data(), nodes, a.data(), b.data(),
                    c.data(), d.data(), work.data());
  for (std::size_t j = 0; j < nodes; j += 40) {
    EXPECT_NEAR(a[j], k0(t[j]), 1e-13 * (1 + std::abs(k0(t[j]))));
    EXPECT_NEAR(b[j], k1(t[j]), 1e-13);
    EXPECT_NEAR(c[j], k2(t[j]), 1e-13);
  }
  qvhost::cgf_grid gr;
  gr.lo = lo;
  gr.h = h;
  gr.n_nodes = nodes;
  gr.k0 = a.data();
  gr.k1 = b.data();
  gr.k2 = c.data();
  gr.k3 = d.data();
  gr.mc = mc.data();
  gr.n_mc = n;
  // Values inside the grid, one beyond it (t g = 12.5) and one repeated.
  const std::vector<double> g = {0.3, -1.7, 2.5, 2.5, -0.05};
  for (double tt : {0.37, 1.9, 5.0}) {
    double out[3];
    qvhost::spa_cumulants(gr, g.data(), nullptr, g.size(), tt, true, out);
    double rk = 0, rk1 = 0, rk2 = 0;
    for (double v : g) {
      rk += k0(tt * v);
      rk1 += v * k1(tt * v);
      rk2 += v * v * k2(tt * v);
    }
    EXPECT_NEAR(out[0], rk, 1e-7 * (1 + std::abs(rk))) << tt;
    EXPECT_NEAR(out[1], rk1, 1e-7 * (1 + std::abs(rk1))) << tt;
    EXPECT_NEAR(out[2], rk2, 1e-6 * rk2) << tt;
    double no_k[3];
    qvhost::spa_cumulants(gr, g.data(), nullptr, g.size(), tt, false, no_k);
    EXPECT_EQ(no_k[0], 0);
    EXPECT_EQ(no_k[1], out[1]);
    // The distinct values with their counts give the same sums.
    const std::vector<double> u = {0.3, -1.7, 2.5, -0.05}, cnt = {1, 1, 2, 1};
    double counted[3];
    qvhost::spa_cumulants(gr, u.data(), cnt.data(), u.size(), tt, true,
                          counted);
    for (int i = 0; i < 3; i++)
      EXPECT_NEAR(counted[i], out[i], 1e-12 * (1 + std::abs(out[i])));
  }
}

TEST(DistinctValues, CountsFewValuesAndStopsBeyondTheLimit) {
  const std::vector<double> g = {2, 0, 0, 1, -0.0, 2, 0};
  double v[3], c[3];
  ASSERT_EQ(qvhost::distinct_values(g.data(), g.size(), 3, v, c), 3u);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(c[0], 2);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(c[1], 4);  // -0 counts with 0
  EXPECT_EQ(v[2], 1);
  EXPECT_EQ(c[2], 1);
  EXPECT_EQ(qvhost::distinct_values(g.data(), g.size(), 2, v, c), 3u);
}

}  // namespace
