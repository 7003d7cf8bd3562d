// Shared helpers for the Cox fit tests.
//
//   fitfix::Data          one set of observation arrays and covariates
//   fitfix::closed_form   log partial likelihood, score and information
//                         recomputed from scratch, tie group by tie group, in
//                         long double: the reference the pass and the driver
//                         are checked against
//   fitfix::inverse       Gauss-Jordan inverse of a small full-rank matrix
//   fitfix::Fit           owns every array of one coxfit2_ call
//   fitfix::FitTest       gtest fixture that hands back the row-pointer
//                         arrays after each test
#ifndef QUOLVIN_TEST_FIT_FIXTURE_H
#define QUOLVIN_TEST_FIT_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include "quolvin64.h"
#include "test_alloc.h"

namespace fitfix {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Data {
  int n = 0;
  int p = 0;
  std::vector<double> times;
  std::vector<int> status;
  std::vector<int> strata;      // 1 at the last index of each stratum
  std::vector<double> weights;
  std::vector<double> offsets;
  std::vector<double> x;        // column-major n x p: x[i + j*n]

  double xv(int i, int j) const { return x[i + static_cast<std::size_t>(j) * n]; }
};

// One stratum, unit weights, zero offsets.
inline Data simple(std::vector<double> times, std::vector<int> status,
                   std::vector<double> x, int p) {
  Data d;
  d.n = static_cast<int>(times.size());
  d.p = p;
  d.times = std::move(times);
  d.status = std::move(status);
  d.strata.assign(d.n, 0);
  d.strata[d.n - 1] = 1;
  d.weights.assign(d.n, 1.0);
  d.offsets.assign(d.n, 0.0);
  d.x = std::move(x);
  return d;
}

// The covariates minus their unweighted means over all observations: each
// column summed in double from 0 in ascending order, divided by n, and the
// quotient subtracted from every value. Also returns the means.
inline std::vector<double> centred_x(const Data &d,
                                     std::vector<double> *means = nullptr) {
  std::vector<double> out = d.x;
  if (means) means->assign(d.p, 0.0);
  for (int j = 0; j < d.p; j++) {
    double sum = 0.0;
    for (int i = 0; i < d.n; i++) sum = sum + d.xv(i, j);
    const double mean = sum / static_cast<double>(d.n);
    if (means) (*means)[j] = mean;
    for (int i = 0; i < d.n; i++)
      out[i + static_cast<std::size_t>(j) * d.n] = d.xv(i, j) - mean;
  }
  return out;
}

// The same data with the covariates centred.
inline Data centred(const Data &d) {
  Data c = d;
  c.x = centred_x(d);
  return c;
}

// Four strata of 9, 14, 1 and 12 observations; with ties, times that step
// by 0 or 1 (many tie groups), otherwise strictly increasing; about 70%
// events, weights in [0.25, 3), offsets in [-0.5, 0.5), p standard normal
// covariates, centred. Seeded, so every run sees the same data.
inline Data random_data(unsigned seed, int p, bool ties) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  const int sizes[] = {9, 14, 1, 12};
  Data d;
  d.p = p;
  for (int size : sizes) {
    double t = 0;
    for (int k = 0; k < size; k++) {
      // With ties: steps of 0 or 1; without: strictly increasing times.
      t += ties ? std::floor(unit(gen) * 2.0) : 0.5 + unit(gen);
      d.times.push_back(t);
      d.status.push_back(unit(gen) < 0.7 ? 1 : 0);
      d.strata.push_back(k == size - 1 ? 1 : 0);
      d.weights.push_back(0.25 + 2.75 * unit(gen));
      d.offsets.push_back(unit(gen) - 0.5);
    }
  }
  d.n = static_cast<int>(d.times.size());
  d.x.resize(static_cast<std::size_t>(d.n) * p);
  for (double &v : d.x) v = normal(gen);
  return centred(d);
}

inline std::vector<double> random_beta(unsigned seed, int p) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.6, 0.6);
  std::vector<double> b(p);
  for (double &v : b) v = u(gen);
  return b;
}

struct Reference {
  long double loglik = 0;
  std::vector<long double> score;  // p
  std::vector<long double> info;   // p x p, full, info[r*p + c]
};

// L, U and I as sums over tie groups:
//   L = sum over events of weight*eta - sum over groups of w sum_k log D_k
//   U = sum over events of weight*x   - sum over groups of w sum_k m_k
//   I = sum over groups of w sum_k [(S2 - f_k E2)/D_k - m_k m_k']
// with f_k = k*method/d, D_k = S0 - f_k E0, m_k = (S1 - f_k E1)/D_k, where
// S0, S1, S2 are the sums of risk, risk*x and risk*x*x' over the stratum's
// observations at or above the group's start and E0, E1, E2 the same over
// the group's events; d is the group's event count and w their mean weight.
// Each sum is rebuilt from the raw arrays for every group. Strata are read
// from the flags, with the last observation always closing one; the
// covariates are used as given.
inline Reference closed_form(const Data &d, const std::vector<double> &beta,
                             double method) {
  const int n = d.n, p = d.p;
  Reference r;
  r.score.assign(p, 0);
  r.info.assign(static_cast<std::size_t>(p) * p, 0);

  std::vector<long double> eta(n), risk(n);
  for (int i = 0; i < n; i++) {
    long double e = d.offsets[i];
    for (int j = 0; j < p; j++) e += static_cast<long double>(beta[j]) * d.xv(i, j);
    eta[i] = e;
    risk[i] = std::exp(e) * d.weights[i];
  }
  // Stratum end of every observation.
  std::vector<int> stratum_end(n);
  for (int i = n - 1; i >= 0; i--)
    stratum_end[i] = (i == n - 1 || d.strata[i] == 1) ? i : stratum_end[i + 1];

  for (int i = 0; i < n; i++) {
    if (d.status[i] != 1) continue;
    r.loglik += d.weights[i] * eta[i];
    for (int j = 0; j < p; j++) r.score[j] += d.weights[i] * d.xv(i, j);
  }

  int g = 0;
  while (g < n) {
    // The group starting at g: same stratum, exactly equal times.
    const int end = stratum_end[g];
    int last = g;
    while (last < end && d.times[last + 1] == d.times[g]) last++;

    long double events = 0, event_weight = 0;
    for (int i = g; i <= last; i++) {
      events += d.status[i];
      event_weight += d.status[i] * static_cast<long double>(d.weights[i]);
    }
    if (events > 0) {
      const long double w = event_weight / events;
      long double S0 = 0, E0 = 0;
      std::vector<long double> S1(p, 0), E1(p, 0), S2(p * p, 0), E2(p * p, 0);
      for (int i = g; i <= end; i++) {
        const bool ev = i <= last && d.status[i] == 1;
        S0 += risk[i];
        if (ev) E0 += risk[i];
        for (int a = 0; a < p; a++) {
          S1[a] += risk[i] * d.xv(i, a);
          if (ev) E1[a] += risk[i] * d.xv(i, a);
          for (int b = 0; b < p; b++) {
            const long double v = risk[i] * d.xv(i, a) * d.xv(i, b);
            S2[a * p + b] += v;
            if (ev) E2[a * p + b] += v;
          }
        }
      }
      for (long double k = 0; k < events; k += 1) {
        const long double f = k * method / events;
        const long double D = S0 - f * E0;
        r.loglik -= w * std::log(D);
        std::vector<long double> m(p);
        for (int a = 0; a < p; a++) m[a] = (S1[a] - f * E1[a]) / D;
        for (int a = 0; a < p; a++) {
          r.score[a] -= w * m[a];
          for (int b = 0; b < p; b++)
            r.info[a * p + b] +=
                w * ((S2[a * p + b] - f * E2[a * p + b]) / D - m[a] * m[b]);
        }
      }
    }
    g = last + 1;
  }
  return r;
}

// Inverse of a full-rank p x p matrix (row-major), by Gauss-Jordan
// elimination with partial pivoting.
inline std::vector<long double> inverse(std::vector<long double> a, int p) {
  std::vector<long double> inv(static_cast<std::size_t>(p) * p, 0);
  for (int i = 0; i < p; i++) inv[i * p + i] = 1;
  for (int c = 0; c < p; c++) {
    int piv = c;
    for (int r = c + 1; r < p; r++)
      if (std::fabs(a[r * p + c]) > std::fabs(a[piv * p + c])) piv = r;
    for (int k = 0; k < p; k++) {
      std::swap(a[c * p + k], a[piv * p + k]);
      std::swap(inv[c * p + k], inv[piv * p + k]);
    }
    const long double d = a[c * p + c];
    for (int k = 0; k < p; k++) {
      a[c * p + k] /= d;
      inv[c * p + k] /= d;
    }
    for (int r = 0; r < p; r++) {
      if (r == c) continue;
      const long double f = a[r * p + c];
      for (int k = 0; k < p; k++) {
        a[r * p + k] -= f * a[c * p + k];
        inv[r * p + k] -= f * inv[c * p + k];
      }
    }
  }
  return inv;
}

// u' inv(I) u and inv(I) u for a reference at full rank.
inline std::vector<long double> newton_step(const Reference &r, int p) {
  const std::vector<long double> inv = inverse(r.info, p);
  std::vector<long double> s(p, 0);
  for (int a = 0; a < p; a++)
    for (int b = 0; b < p; b++) s[a] += inv[a * p + b] * r.score[b];
  return s;
}

inline long double score_statistic(const Reference &r, int p) {
  const std::vector<long double> s = newton_step(r, p);
  long double t = 0;
  for (int a = 0; a < p; a++) t += r.score[a] * s[a];
  return t;
}

// |got - want| within rel * max(|want|, floor).
inline ::testing::AssertionResult close(double got, long double want,
                                        double rel, double floor = 1.0) {
  const long double scale = std::max<long double>(std::fabs(want), floor);
  const long double err = std::fabs(got - want);
  if (err <= rel * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << got << ", want " << static_cast<double>(want)
         << ", error " << static_cast<double>(err) << " > "
         << static_cast<double>(rel * scale);
}

// Every array of one coxfit2_ call. Outputs and the work area start as NaN,
// so anything read before it is written shows up in the results.
struct Fit {
  int max_iter;
  int n_obs, n_var;
  std::vector<double> times;
  std::vector<int> status;
  std::vector<double> covariates, offsets, weights;
  std::vector<int> strata;
  std::vector<double> means, beta, score, var_matrix, work;
  double loglik[2] = {kNaN, kNaN};
  int flag = -12345;
  double conv_eps = 1e-9;
  double chol_tol = 1e-9;
  double score_test;

  Fit(const Data &d, std::vector<double> start, int limit, double method)
      : max_iter(limit), n_obs(d.n), n_var(d.p), times(d.times),
        status(d.status), covariates(d.x), offsets(d.offsets),
        weights(d.weights), strata(d.strata), score_test(method) {
    const std::size_t p = d.p;
    beta = std::move(start);
    // Never empty, so that data() is a real address even for n_var = 0.
    covariates.resize(std::max<std::size_t>(covariates.size(), 1), kNaN);
    beta.resize(std::max<std::size_t>(p, 1), kNaN);
    means.assign(std::max<std::size_t>(p, 1), kNaN);
    score.assign(std::max<std::size_t>(p, 1), kNaN);
    var_matrix.assign(std::max<std::size_t>(p * p, 1), kNaN);
    work.assign(2 * p * p + 3 * p + 2 * static_cast<std::size_t>(d.n), kNaN);
  }

  void run() {
    coxfit2_(&max_iter, &n_obs, &n_var, times.data(), status.data(),
             covariates.data(), offsets.data(), weights.data(), strata.data(),
             means.data(), beta.data(), score.data(), var_matrix.data(), loglik,
             &flag, work.data(), &conv_eps, &chol_tol, &score_test);
  }

  double var(int r, int c) const {
    return var_matrix[r + static_cast<std::size_t>(c) * n_var];
  }
  std::vector<double> beta_vec() const {
    return std::vector<double>(beta.begin(), beta.begin() + n_var);
  }
};

class FitTest : public ::testing::Test {
 protected:
  void TearDown() override { testalloc::transient_release(); }
};

}  // namespace fitfix

#endif
