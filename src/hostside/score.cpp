#include "score.h"

#include <cmath>

namespace qvhost {

void score_chunk(const score_base &b, const double *x, std::size_t k,
                 double *u, double *info, double *ss, double *work) {
  const std::size_t n = b.n, p = b.p;
  for (std::size_t c = 0; c < k; c++) {
    const double *g = x + c * n;
    double sum = 0;
    for (std::size_t i = 0; i < n; i++) sum += g[i];
    const double mean = sum / static_cast<double>(n);
    for (std::size_t j = 0; j < p; j++) work[j] = 0;
    double uu = 0, gg = 0, s1 = 0, e1 = 0, mm = 0;
    for (std::size_t q = n; q-- > 0;) {
      const double gc = g[q] - mean;
      uu += gc * b.m[q];
      gg += (gc * gc) * b.a[q];
      const double *vq = b.vt + q * p;
      for (std::size_t j = 0; j < p; j++) work[j] += gc * vq[j];
      const double rx = b.r[q] * gc;
      s1 += rx;
      if (b.status[q] == 1) e1 += rx;
      const int h = b.group[q];
      if (h >= 0) {
        mm += (b.c0[h] * s1) * s1 - 2 * ((b.c1[h] * s1) * e1) +
              (b.c2[h] * e1) * e1;
        e1 = 0;
      }
    }
    double proj = 0;
    for (std::size_t i = 0; i < p; i++) {
      double row = 0;
      for (std::size_t j = 0; j < p; j++) row += b.var[i + j * p] * work[j];
      proj += work[i] * row;
    }
    u[c] = uu;
    ss[c] = gg;
    info[c] = (gg - mm) - proj;
  }
}

void cgf_exact(const double *mc, std::size_t n, double t, double *out) {
  double top = -HUGE_VAL;
  for (std::size_t j = 0; j < n; j++) {
    const double e = t * mc[j];
    if (e > top) top = e;
  }
  double s = 0, s1 = 0;
  for (std::size_t j = 0; j < n; j++) {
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

void cgf_nodes(const double *mc, std::size_t n, const double *t,
               std::size_t n_nodes, double *k0, double *k1, double *k2,
               double *k3) {
  for (std::size_t v = 0; v < n_nodes; v++) {
    double top = -HUGE_VAL;
    for (std::size_t j = 0; j < n; j++) {
      const double e = t[v] * mc[j];
      if (e > top) top = e;
    }
    double s = 0, s1 = 0;
    for (std::size_t j = 0; j < n; j++) {
      const double w = std::exp(t[v] * mc[j] - top);
      s += w;
      s1 += w * mc[j];
    }
    const double mu = s1 / s;
    double s2 = 0, s3 = 0;
    for (std::size_t j = 0; j < n; j++) {
      const double w = std::exp(t[v] * mc[j] - top);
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
  const double t2 = tau * tau, t3 = t2 * tau;
  return (2 * t3 - 3 * t2 + 1) * f0 + (t3 - 2 * t2 + tau) * d0 +
         (3 * t2 - 2 * t3) * f1 + (t3 - t2) * d1;
}

}  // namespace

void spa_cumulants(const cgf_grid &gr, const double *g, std::size_t n,
                   double t, bool want_k, double *out) {
  double kk = 0, k1 = 0, k2 = 0;
  const double last = static_cast<double>(gr.n_nodes - 1);
  const double inv_h = 1 / gr.h;
  double last_x = NAN, e[3] = {0, 0, 0};
  for (std::size_t i = 0; i < n; i++) {
    const double x = t * g[i];
    const double pos = (x - gr.lo) * inv_h;
    if (pos >= 0 && pos <= last) {
      double jf = std::floor(pos);
      if (jf > last - 1) jf = last - 1;
      const std::size_t j = static_cast<std::size_t>(jf);
      const double tau = pos - jf;
      const double h = gr.h;
      if (want_k)
        kk += hermite(tau, gr.k0[j], h * gr.k1[j], gr.k0[j + 1],
                      h * gr.k1[j + 1]);
      k1 += g[i] * hermite(tau, gr.k1[j], h * gr.k2[j], gr.k1[j + 1],
                           h * gr.k2[j + 1]);
      k2 += (g[i] * g[i]) * hermite(tau, gr.k2[j], h * gr.k3[j],
                                    gr.k2[j + 1], h * gr.k3[j + 1]);
    } else {
      // Points beyond the grid are few and often repeated (the carriers
      // of a genotype share their value): the last one is kept.
      if (!(x == last_x)) {
        cgf_exact(gr.mc, gr.n_mc, x, e);
        last_x = x;
      }
      kk += e[0];
      k1 += g[i] * e[1];
      k2 += (g[i] * g[i]) * e[2];
    }
  }
  out[0] = want_k ? kk : 0;
  out[1] = k1;
  out[2] = k2;
}

}  // namespace qvhost
