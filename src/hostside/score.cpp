/*
 * Scores candidate columns against the terms of a base model, and sums a cumulant function and its
 * derivatives over a set of values. For the scores, each column is centred and swept from the last
 * subject to the first, so that a running sum at subject q covers q to n - 1; tied groups are
 * closed on the way and the information is formed at the end. For the cumulants, a table of the
 * function at equally spaced nodes is interpolated, and points outside it are evaluated exactly.
 * Nothing is kept between calls: results and larger scratch arrays belong to the caller.
 */
#include "score.h"

#include <cmath>

namespace qvhost {

namespace {

// One candidate's running sums in the sweep of score_chunk.
struct sweep_sums {
  double sum = 0, mean = 0, u = 0, gg = 0, s1 = 0, e1 = 0, mm = 0;
  const double *g = nullptr;
  double *work = nullptr;
};

// The subject q's terms for one candidate: its centred value gc, the score
// U += gc M_q, the squares gc^2 a_q, the risk-set sum S1 += r_q gc and,
// for an event (eq = 1; others add a zero, which leaves the sum as it is),
// the group's event sum E1.
inline void sweep_step(sweep_sums &c, std::size_t q, double mq, double aq,
                       double rq, double eq, const double *vq,
                       std::size_t p) {
  const double gc = c.g[q] - c.mean;
  c.u += gc * mq;
  c.gg += (gc * gc) * aq;
  const double rx = rq * gc;
  c.s1 += rx;
  c.e1 += rx * eq;
  // Builds the p cross products of the centred column with vt; finish() needs them complete, after
  // the last subject.
  for (std::size_t j = 0; j < p; j++) c.work[j] += gc * vq[j];
}

// The group closed at its first index: sum_k m_k^2 in closed form.
inline void close_group(sweep_sums &c, double c0, double c1, double c2) {
  // With c0 = 2, c1 = 1, c2 = 1, S1 = 3 and E1 = 2 this adds 18 - 12 + 4 = 10.
  c.mm += (c0 * c.s1) * c.s1 - 2 * ((c1 * c.s1) * c.e1) + (c2 * c.e1) * c.e1;
  // Only E1 restarts. S1 runs on, because the risk set of an earlier group also contains the
  // subjects already swept.
  c.e1 = 0;
}

// Turns the sums of a completed sweep into the four results. The information is the weighted sum
// of squares less the group terms, less the quadratic form work' var work that accounts for the p
// base terms; with p = 0 that form is zero.
inline void finish(const score_base &b, const sweep_sums &c, double *u,
                   double *info, double *ss, double *sum) {
  const std::size_t p = b.p;
  double proj = 0;
  for (std::size_t i = 0; i < p; i++) {
    double row = 0;
    for (std::size_t j = 0; j < p; j++) row += b.var[i + j * p] * c.work[j];
    proj += c.work[i] * row;
  }
  *u = c.u;
  *ss = c.gg;
  *sum = c.sum;
  *info = (c.gg - c.mm) - proj;
}

// The sweep for four candidates at once: their sums are independent, so
// interleaving them hides the latency of each one's chain of additions,
// and each candidate's sums are formed in the same order as alone.
void sweep4(const score_base &b, const double *x, double *u, double *info,
            double *ss, double *sums, double *work) {
  const std::size_t n = b.n, p = b.p;
  sweep_sums c0, c1, c2, c3;
  c0.g = x;
  c1.g = x + n;
  c2.g = x + 2 * n;
  c3.g = x + 3 * n;
  c0.work = work;
  c1.work = work + p;
  c2.work = work + 2 * p;
  c3.work = work + 3 * p;
  double m0 = 0, m1 = 0, m2 = 0, m3 = 0;
  for (std::size_t i = 0; i < n; i++) {
    m0 += c0.g[i];
    m1 += c1.g[i];
    m2 += c2.g[i];
    m3 += c3.g[i];
  }
  const double dn = static_cast<double>(n);
  c0.sum = m0;
  c1.sum = m1;
  c2.sum = m2;
  c3.sum = m3;
  c0.mean = m0 / dn;
  c1.mean = m1 / dn;
  c2.mean = m2 / dn;
  c3.mean = m3 / dn;
  // The scratch still holds the previous four candidates' products, and sweep_step() only adds to
  // it.
  for (std::size_t j = 0; j < 4 * p; j++) work[j] = 0;
  // The test reads q before the decrement, so the body sees n - 1 down to 0 and the unsigned index
  // ends the loop without wrapping into it.
  for (std::size_t q = n; q-- > 0;) {
    const double mq = b.m[q], aq = b.a[q], rq = b.r[q];
    const double eq = b.status[q] == 1 ? 1.0 : 0.0;
    const double *vq = b.vt + q * p;
    sweep_step(c0, q, mq, aq, rq, eq, vq, p);
    sweep_step(c1, q, mq, aq, rq, eq, vq, p);
    sweep_step(c2, q, mq, aq, rq, eq, vq, p);
    sweep_step(c3, q, mq, aq, rq, eq, vq, p);
    // Closing has to follow the steps for q: the group's first subject belongs to both its S1 and
    // its E1.
    const int h = b.group[q];
    if (h >= 0) {
      const double k0 = b.c0[h], k1 = b.c1[h], k2 = b.c2[h];
      close_group(c0, k0, k1, k2);
      close_group(c1, k0, k1, k2);
      close_group(c2, k0, k1, k2);
      close_group(c3, k0, k1, k2);
    }
  }
  finish(b, c0, u, info, ss, sums);
  finish(b, c1, u + 1, info + 1, ss + 1, sums + 1);
  finish(b, c2, u + 2, info + 2, ss + 2, sums + 2);
  finish(b, c3, u + 3, info + 3, ss + 3, sums + 3);
}

// The sweep for one leftover candidate. It must keep the operations and their order as in
// sweep4(), or a column's result could depend on its position in the chunk.
void sweep1(const score_base &b, const double *x, double *u, double *info,
            double *ss, double *sums, double *work) {
  const std::size_t n = b.n, p = b.p;
  sweep_sums c;
  c.g = x;
  c.work = work;
  double sum = 0;
  for (std::size_t i = 0; i < n; i++) sum += x[i];
  c.sum = sum;
  c.mean = sum / static_cast<double>(n);
  for (std::size_t j = 0; j < p; j++) work[j] = 0;
  for (std::size_t q = n; q-- > 0;) {
    const double eq = b.status[q] == 1 ? 1.0 : 0.0;
    sweep_step(c, q, b.m[q], b.a[q], b.r[q], eq, b.vt + q * p, p);
    const int h = b.group[q];
    if (h >= 0) close_group(c, b.c0[h], b.c1[h], b.c2[h]);
  }
  finish(b, c, u, info, ss, sums);
}

}  // namespace

// Takes columns in fours and the rest singly: with k = 10, columns 0-3 and 4-7 go to sweep4(), 8
// and 9 to sweep1(). 'work' must hold 4p doubles and is reused by each sweep.
void score_chunk(const score_base &b, const double *x, std::size_t k,
                 double *u, double *info, double *ss, double *sums,
                 double *work) {
  const std::size_t n = b.n;
  std::size_t c = 0;
  for (; c + 4 <= k; c += 4)
    sweep4(b, x + c * n, u + c, info + c, ss + c, sums + c, work);
  for (; c < k; c++)
    sweep1(b, x + c * n, u + c, info + c, ss + c, sums + c, work);
}

// K0(t) = log(mean(exp(t mc))) with its first two derivatives, the mean and variance of mc under
// weights proportional to exp(t mc). Needs n >= 1. The weights are computed twice, as there is no
// scratch array to keep them.
void cgf_exact(const double *mc, std::size_t n, double t, double *out) {
  double top = -HUGE_VAL;
  for (std::size_t j = 0; j < n; j++) {
    const double e = t * mc[j];
    if (e > top) top = e;
  }
  double s = 0, s1 = 0;
  for (std::size_t j = 0; j < n; j++) {
    // Subtracting the largest exponent keeps the weights at most 1. For t = 1 and mc = {1000,
    // 1000}, exp(1000) would overflow; here both weights are 1 and K0 = 1000 + log(2 / 2) = 1000.
    const double w = std::exp(t * mc[j] - top);
    s += w;
    s1 += w * mc[j];
  }
  const double mu = s1 / s;
  double s2 = 0;
  for (std::size_t j = 0; j < n; j++) {
    const double w = std::exp(t * mc[j] - top);
    const double d = mc[j] - mu;
    s2 += w * (d * d);
  }
  out[0] = top + std::log(s / static_cast<double>(n));
  out[1] = mu;
  out[2] = s2 / s;
}

// The same calculation as cgf_exact() at each node, plus the third central moment as third
// derivative. 'work' holds the n weights between the two passes.
void cgf_nodes(const double *mc, std::size_t n, const double *t,
               std::size_t n_nodes, double *k0, double *k1, double *k2,
               double *k3, double *work) {
  for (std::size_t v = 0; v < n_nodes; v++) {
    double top = -HUGE_VAL;
    for (std::size_t j = 0; j < n; j++) {
      const double e = t[v] * mc[j];
      if (e > top) top = e;
    }
    double s = 0, s1 = 0;
    for (std::size_t j = 0; j < n; j++) {
      const double w = std::exp(t[v] * mc[j] - top);
      work[j] = w;
      s += w;
      s1 += w * mc[j];
    }
    const double mu = s1 / s;
    double s2 = 0, s3 = 0;
    for (std::size_t j = 0; j < n; j++) {
      const double w = work[j];
      const double d = mc[j] - mu;
      s2 += w * (d * d);
      s3 += w * ((d * d) * d);
    }
    k0[v] = top + std::log(s / static_cast<double>(n));
    k1[v] = mu;
    k2[v] = s2 / s;
    k3[v] = s3 / s;
  }
}

namespace {

// Cubic Hermite on [0, 1] at tau from f0, f1 and the derivatives d0, d1
// (already multiplied by the node spacing).
inline double hermite(double tau, double f0, double d0, double f1,
                      double d1) {
  // At tau = 0.5 the weights of f0, d0, f1, d1 are 0.5, 0.125, 0.5, -0.125; at 0 and 1 the result
  // is f0 and f1.
  const double t2 = tau * tau, t3 = t2 * tau;
  return (2 * t3 - 3 * t2 + 1) * f0 + (t3 - 2 * t2 + tau) * d0 +
         (3 * t2 - 2 * t3) * f1 + (t3 - t2) * d1;
}

}  // namespace

// Sums c K0(t g) over the values, with factors g and g^2 on the derivatives by the chain rule.
// Each tabulated order takes its slopes from the next, which is why k2 needs k3. The grid needs at
// least two nodes.
void spa_cumulants(const cgf_grid &gr, const double *g, const double *count,
                   std::size_t n, double t, bool want_k, double *out) {
  double kk = 0, k1 = 0, k2 = 0;
  const double last = static_cast<double>(gr.n_nodes - 1);
  const double inv_h = 1 / gr.h;
  // NAN equals nothing, so the first point outside the grid is always evaluated.
  double last_x = NAN, e[3] = {0, 0, 0};
  for (std::size_t i = 0; i < n; i++) {
    const double x = t * g[i];
    const double pos = (x - gr.lo) * inv_h;
    if (pos >= 0 && pos <= last) {
      double jf = std::floor(pos);
      // The last node has no interval to its right: with 5 nodes, pos = 4 becomes j = 3 and tau =
      // 1, so j + 1 stays in the table.
      if (jf > last - 1) jf = last - 1;
      const std::size_t j = static_cast<std::size_t>(jf);
      const double tau = pos - jf;
      const double h = gr.h;
      const double c = count ? count[i] : 1.0;
      if (want_k)
        kk += c * hermite(tau, gr.k0[j], h * gr.k1[j], gr.k0[j + 1],
                          h * gr.k1[j + 1]);
      k1 += (c * g[i]) * hermite(tau, gr.k1[j], h * gr.k2[j], gr.k1[j + 1],
                                 h * gr.k2[j + 1]);
      k2 += (c * (g[i] * g[i])) * hermite(tau, gr.k2[j], h * gr.k3[j],
                                          gr.k2[j + 1], h * gr.k3[j + 1]);
    } else {
      // Points beyond the grid are few and often repeated (the carriers
      // of a genotype share their value): the last one is kept.
      if (!(x == last_x)) {
        cgf_exact(gr.mc, gr.n_mc, x, e);
        last_x = x;
      }
      const double c = count ? count[i] : 1.0;
      kk += c * e[0];
      k1 += (c * g[i]) * e[1];
      k2 += (c * (g[i] * g[i])) * e[2];
    }
  }
  // Without want_k, kk holds only the points outside the grid, a partial sum that must not be
  // returned.
  out[0] = want_k ? kk : 0;
  out[1] = k1;
  out[2] = k2;
}

// Collects values in order of first appearance by linear search, so max_k should stay small. {0,
// 1, 0, 2} gives counts 2, 1, 1 with max_k = 3. A NaN matches nothing and takes a new slot each
// time.
std::size_t distinct_values(const double *g, std::size_t n, std::size_t max_k,
                            double *values, double *counts) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; i++) {
    std::size_t j = 0;
    while (j < k && !(values[j] == g[i])) j++;
    if (j == k) {
      // max_k + 1 signals too many values; the counts are then incomplete.
      if (k == max_k) return max_k + 1;
      values[k] = g[i];
      counts[k] = 0;
      k++;
    }
    counts[j] += 1;
  }
  return k;
}

}  // namespace qvhost
