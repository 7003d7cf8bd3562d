// Risk-set pass on 256-bit vectors, for processors with AVX2.
//
// The arithmetic is that of likelihood_pass (likelihood_pass.cpp), element
// for element; only the grouping of independent elements into vectors of
// four doubles differs. Per observation q, from the last index down:
//
//   1. The covariates of q are copied from the row-pointer view into a
//      small buffer, xq[i] = x[i][q]: the cross-product loops then read
//      consecutive doubles instead of one double per covariate row.
//   2. eta = offset, then eta = eta + beta[i] * x[i][q] for i ascending,
//      as in the general pass, and risk = exp(eta) * weight; these are
//      formed for a block of 64 observations ahead of the sweep, four
//      observations to a vector, each lane one observation's chain in that
//      order. Then risk_sum += risk and death_risk += status * risk.
//   3. xr[i] = xq[i] * risk; risk_x[i] += xr[i]; risk_xx[i][j] += xr[i] *
//      xq[j] for j <= i. For an event also score[i] += weight * xq[i],
//      death_x[i] += xr[i] and death_xx[i][j] += xr[i] * xq[j]. Each
//      element gets one product, rounded, then one sum, rounded: the vector
//      multiply and the vector add are separate instructions, and no fused
//      multiply-add is compiled in (the target is AVX2 alone, and the
//      module is built with contraction off). When no fold lies at q and
//      no stratum starts at q - 1, the two observations share one sweep
//      over each row: row[j] = (row[j] + xr_q[i] * xq_q[j])
//      + xr_(q-1)[i] * xq_(q-1)[j], the two additions in the order of the
//      two separate steps, with the scalar sums and vectors of q updated
//      before those of q - 1.
//   4. At a group start with events, for each k: f = (k * method) / d,
//      D = risk_sum - f * death_risk and loglik -= log(D) * w in scalars;
//      then t[j] = risk_x[j] - death_x[j] * f, m[i] = t[i] / D,
//      score[i] -= w * m[i], and for j <= i
//        info[i][j] += (((risk_xx[i][j] - death_xx[i][j] * f) / D)
//                       - (t[j] * m[i]) / D) * w.
//      t[j] is the very difference the general pass forms inside its fold,
//      computed once per k instead of once per row; the same operands give
//      the same rounded value. Divisions stay divisions (no reciprocal).
//
// Every element of every sum therefore receives the same operations on
// the same operands in the same order of observations as in the general
// pass, and the results agree to the bit.
//
// Rows of the triangles are worked in whole vectors where the row has room
// (band_len below), so a few positions just past the diagonal receive
// values too. Nothing reads them as results: in the information they are
// overwritten when the lower triangle moves to the upper one, and in the
// scratch triangles they are set back to 0 at the end of the pass, so the
// work area ends as the general pass leaves it.
//
// The buffers live on the stack, so the path serves fits of up to
// avx2_pass_max_var covariates; wider fits run the general pass.
#include <cmath>

#include "coxfit_internal.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUOLVIN_AVX2_PASS 1
#include <immintrin.h>
#endif

namespace quolvin {

#ifdef QUOLVIN_AVX2_PASS

namespace {

#define QUOLVIN_AVX2 __attribute__((target("avx2")))

constexpr int risk_block = 64;

// Row i of a triangle is worked on positions 0 .. band_len(i, n) - 1: its
// length i + 1 rounded up to whole vectors where the row has room. The
// positions past the diagonal are scratch of the upper triangle, whose
// values nothing reads; they spare the short scalar tail of most rows.
inline int band_len(int i, int n) {
  const int len = (i + 4) & ~3;
  return len < n ? len : n;
}

QUOLVIN_AVX2 inline void clear_n(double *v, int n) {
  // The empty asm hides that the vector is zero, so that the compiler
  // keeps these few vector stores instead of making the loop a string
  // store, whose start-up costs more than the short rows take.
  __m256d zero = _mm256_setzero_pd();
  __asm__("" : "+x"(zero));
  int j = 0;
  for (; j + 4 <= n; j += 4) _mm256_storeu_pd(v + j, zero);
  for (; j < n; j++) v[j] = 0.0;
}

// Rows 0 .. n-1 of a square view: whole rows, or the band of each row.
QUOLVIN_AVX2 inline void clear_rows(rowmat a, int n, bool band) {
  for (int i = 0; i < n; i++) clear_n(a[i], band ? band_len(i, n) : n);
}

// Sets the scratch positions past the diagonal back to 0, as the general
// pass leaves them.
QUOLVIN_AVX2 inline void clear_band_tops(rowmat a, int n) {
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < band_len(i, n); j++) a[i][j] = 0.0;
}

// The kernels below update positions 0 .. len-1 of a row in whole
// vectors. When len is not a multiple of four (only the last rows, whose
// band is cut at the row end), the last vector is the one ending at len:
// it is computed from the row as it stands before the loop, which gives
// its lanes below the last whole vector the very values the loop writes
// there, and stored after the loop. Rows shorter than a vector (fits of
// fewer than four covariates) run in scalars.

// row[j] + xr * xq[j] at positions j .. j+3.
QUOLVIN_AVX2 inline __m256d scaled_at(const double *row, __m256d r,
                                      const double *xq, int j) {
  return _mm256_add_pd(_mm256_loadu_pd(row + j),
                       _mm256_mul_pd(r, _mm256_loadu_pd(xq + j)));
}

// row[j] += xr * xq[j] for j < len.
QUOLVIN_AVX2 inline void add_scaled(double *row, double xr, const double *xq,
                                    int len) {
  if (len < 4) {
    for (int j = 0; j < len; j++) row[j] += xr * xq[j];
    return;
  }
  const __m256d r = _mm256_set1_pd(xr);
  const int tail = len - 4;
  const __m256d last = scaled_at(row, r, xq, tail);
  for (int j = 0; j + 4 <= len; j += 4)
    _mm256_storeu_pd(row + j, scaled_at(row, r, xq, j));
  if (len & 3) _mm256_storeu_pd(row + tail, last);
}

// Both rows of an event: rrow[j] += xr * xq[j], drow[j] += xr * xq[j].
QUOLVIN_AVX2 inline void add_scaled2(double *rrow, double *drow, double xr,
                                     const double *xq, int len) {
  if (len < 4) {
    for (int j = 0; j < len; j++) {
      const double prod = xr * xq[j];
      rrow[j] += prod;
      drow[j] += prod;
    }
    return;
  }
  const __m256d r = _mm256_set1_pd(xr);
  const int tail = len - 4;
  const __m256d rlast = scaled_at(rrow, r, xq, tail);
  const __m256d dlast = scaled_at(drow, r, xq, tail);
  for (int j = 0; j + 4 <= len; j += 4) {
    _mm256_storeu_pd(rrow + j, scaled_at(rrow, r, xq, j));
    _mm256_storeu_pd(drow + j, scaled_at(drow, r, xq, j));
  }
  if (len & 3) {
    _mm256_storeu_pd(rrow + tail, rlast);
    _mm256_storeu_pd(drow + tail, dlast);
  }
}

// The fold's constants f, D, m_i and w, one vector each.
struct fold_consts {
  __m256d f, denom, mi, w;
};

// info[j] + (((s2[j] - e2[j] * f) / D) - (t[j] * mi) / D) * w at j .. j+3.
QUOLVIN_AVX2 inline __m256d fold_at(const double *info, const double *s2,
                                    const double *e2, const double *t,
                                    const fold_consts &c, int j) {
  const __m256d a = _mm256_div_pd(
      _mm256_sub_pd(_mm256_loadu_pd(s2 + j),
                    _mm256_mul_pd(_mm256_loadu_pd(e2 + j), c.f)),
      c.denom);
  const __m256d b =
      _mm256_div_pd(_mm256_mul_pd(_mm256_loadu_pd(t + j), c.mi), c.denom);
  return _mm256_add_pd(_mm256_loadu_pd(info + j),
                       _mm256_mul_pd(_mm256_sub_pd(a, b), c.w));
}

// info[j] += (((s2[j] - e2[j] * f) / D) - (t[j] * mi) / D) * w, j < len.
QUOLVIN_AVX2 inline void fold_row(double *info, const double *s2,
                                  const double *e2, const double *t, int len,
                                  double f, double denom, double mi,
                                  double w) {
  if (len < 4) {
    for (int j = 0; j < len; j++)
      info[j] += (((s2[j] - e2[j] * f) / denom) - (t[j] * mi) / denom) * w;
    return;
  }
  const fold_consts c = {_mm256_set1_pd(f), _mm256_set1_pd(denom),
                         _mm256_set1_pd(mi), _mm256_set1_pd(w)};
  const int tail = len - 4;
  const bool ragged = (len & 3) != 0;
  __m256d last = _mm256_setzero_pd();
  if (ragged) last = fold_at(info, s2, e2, t, c, tail);
  for (int j = 0; j + 4 <= len; j += 4)
    _mm256_storeu_pd(info + j, fold_at(info, s2, e2, t, c, j));
  if (ragged) _mm256_storeu_pd(info + tail, last);
}

// eta[k] and risk[k] of observations lo + k, for lo .. hi: eta = offset,
// then eta = eta + beta[i] * x[i][q] for i ascending, and risk =
// exp(eta) * weight. Four observations run side by side, each lane one
// observation's chain in the same order as the scalar loop. When the
// caller knows every eta to be +0, the chains are not formed and every
// risk is exp(+0) * weight, with exp(+0) taken once.
QUOLVIN_AVX2 inline void block_risks(const pass_data &p, const double *beta,
                                     int lo, int hi, double *eta,
                                     double *risk) {
  const int len = hi - lo + 1;
  const int n_var = p.n_var;
  int k = 0;
  if (p.eta_zero) {
    const double exp_zero = std::exp(0.0);
    for (; k < len; k++) {
      eta[k] = 0.0;
      risk[k] = exp_zero * p.weights[lo + k];
    }
    return;
  }
  for (; k + 4 <= len; k += 4) {
    __m256d e = _mm256_loadu_pd(p.offsets + lo + k);
    for (int i = 0; i < n_var; i++)
      e = _mm256_add_pd(e, _mm256_mul_pd(_mm256_set1_pd(beta[i]),
                                         _mm256_loadu_pd(p.x[i] + lo + k)));
    _mm256_storeu_pd(eta + k, e);
  }
  for (; k < len; k++) {
    double e = p.offsets[lo + k];
    for (int i = 0; i < n_var; i++) e = e + beta[i] * p.x[i][lo + k];
    eta[k] = e;
  }
  for (k = 0; k < len; k++) risk[k] = std::exp(eta[k]) * p.weights[lo + k];
}

// One observation's scalar sums and vectors: risk_sum += risk,
// death_risk += status * risk, xr = xq * risk and risk_x += xr; for an
// event also loglik += eta * weight, score += weight * xq, death_x += xr.
QUOLVIN_AVX2 __attribute__((always_inline)) inline void add_observation(const pass_data &p, int q,
                                         double eta, double risk,
                                         const double *xq, double *xr,
                                         double &risk_sum, double &death_risk,
                                         double &loglik) {
  const int n_var = p.n_var;
  const int status = p.status[q];
  risk_sum += risk;
  death_risk += status * risk;
  const __m256d r = _mm256_set1_pd(risk);
  int i = 0;
  for (; i + 4 <= n_var; i += 4) {
    const __m256d v = _mm256_mul_pd(_mm256_loadu_pd(xq + i), r);
    _mm256_storeu_pd(xr + i, v);
    _mm256_storeu_pd(p.risk_x + i,
                     _mm256_add_pd(_mm256_loadu_pd(p.risk_x + i), v));
  }
  for (; i < n_var; i++) {
    xr[i] = xq[i] * risk;
    p.risk_x[i] += xr[i];
  }
  if (status != 1) return;
  const double weight = p.weights[q];
  loglik += eta * weight;
  const __m256d vw = _mm256_set1_pd(weight);
  for (i = 0; i + 4 <= n_var; i += 4) {
    _mm256_storeu_pd(p.score + i,
                     _mm256_add_pd(_mm256_loadu_pd(p.score + i),
                                   _mm256_mul_pd(vw, _mm256_loadu_pd(xq + i))));
    _mm256_storeu_pd(p.death_x + i,
                     _mm256_add_pd(_mm256_loadu_pd(p.death_x + i),
                                   _mm256_loadu_pd(xr + i)));
  }
  for (; i < n_var; i++) {
    p.score[i] += weight * xq[i];
    p.death_x[i] += xr[i];
  }
}

// (row[j] + xa * qa[j]) + xb * qb[j] at positions j .. j+3, with either
// term left out when its flag is false.
template <bool A, bool B>
QUOLVIN_AVX2 inline __m256d pair_at(const double *row, __m256d xa,
                                    const double *qa, __m256d xb,
                                    const double *qb, int j) {
  __m256d v = _mm256_loadu_pd(row + j);
  if (A) v = _mm256_add_pd(v, _mm256_mul_pd(xa, _mm256_loadu_pd(qa + j)));
  if (B) v = _mm256_add_pd(v, _mm256_mul_pd(xb, _mm256_loadu_pd(qb + j)));
  return v;
}

// Two consecutive observations a (the higher index) and b into every row:
// risk_xx[i][j] += xra[i] * qa[j], then += xrb[i] * qb[j]; death_xx the
// same with the terms of the events among them (DA, DB).
template <bool DA, bool DB>
QUOLVIN_AVX2 void add_pair_rows(const pass_data &p, const double *xra,
                                const double *xrb, const double *qa,
                                const double *qb) {
  const int n_var = p.n_var;
  for (int i = 0; i < n_var; i++) {
    double *const rrow = p.risk_xx[i];
    double *const drow = p.death_xx[i];
    const int len = band_len(i, n_var);
    if (len < 4) {
      for (int j = 0; j < len; j++) {
        const double pa = xra[i] * qa[j];
        const double pb = xrb[i] * qb[j];
        rrow[j] = (rrow[j] + pa) + pb;
        if (DA) drow[j] += pa;
        if (DB) drow[j] += pb;
      }
      continue;
    }
    const __m256d xa = _mm256_set1_pd(xra[i]);
    const __m256d xb = _mm256_set1_pd(xrb[i]);
    const int tail = len - 4;
    const __m256d rlast = pair_at<true, true>(rrow, xa, qa, xb, qb, tail);
    const __m256d dlast = pair_at<DA, DB>(drow, xa, qa, xb, qb, tail);
    for (int j = 0; j + 4 <= len; j += 4) {
      _mm256_storeu_pd(rrow + j, pair_at<true, true>(rrow, xa, qa, xb, qb, j));
      if (DA || DB)
        _mm256_storeu_pd(drow + j, pair_at<DA, DB>(drow, xa, qa, xb, qb, j));
    }
    if (len & 3) {
      _mm256_storeu_pd(rrow + tail, rlast);
      if (DA || DB) _mm256_storeu_pd(drow + tail, dlast);
    }
  }
}

// The fold of the tie group that starts at q: for each k < d, with
// f = (k * method) / d and D = risk_sum - f * death_risk,
// loglik -= log(D) * w, t = risk_x - death_x * f, m = t / D,
// score -= w * m and the rows of the information.
QUOLVIN_AVX2 inline void fold_group(const pass_data &p, int q,
                                    double risk_sum, double death_risk,
                                    double *t, double *m, double &loglik) {
  const int n_var = p.n_var;
  const double d = p.tie_count[q];
  const double w = p.tie_weight[q];
  const double tie_method = p.tie_method;
  for (double k = 0.0; k < d; k += 1.0) {
    const double f = (k * tie_method) / d;
    const double denom = risk_sum - f * death_risk;
    loglik -= std::log(denom) * w;
    const __m256d vf = _mm256_set1_pd(f);
    const __m256d vd = _mm256_set1_pd(denom);
    const __m256d vw = _mm256_set1_pd(w);
    int i = 0;
    for (; i + 4 <= n_var; i += 4) {
      const __m256d ti =
          _mm256_sub_pd(_mm256_loadu_pd(p.risk_x + i),
                        _mm256_mul_pd(_mm256_loadu_pd(p.death_x + i), vf));
      const __m256d mi = _mm256_div_pd(ti, vd);
      _mm256_storeu_pd(t + i, ti);
      _mm256_storeu_pd(m + i, mi);
      _mm256_storeu_pd(p.score + i, _mm256_sub_pd(_mm256_loadu_pd(p.score + i),
                                                  _mm256_mul_pd(vw, mi)));
    }
    for (; i < n_var; i++) {
      t[i] = p.risk_x[i] - p.death_x[i] * f;
      m[i] = t[i] / denom;
      p.score[i] -= w * m[i];
    }
    for (i = 0; i < n_var; i++)
      fold_row(p.info[i], p.risk_xx[i], p.death_xx[i], t, band_len(i, n_var),
               f, denom, m[i], w);
  }
}

}  // namespace

bool avx2_pass_supported(int n_var) {
  return n_var <= avx2_pass_max_var && __builtin_cpu_supports("avx2");
}

QUOLVIN_AVX2 double likelihood_pass_avx2(const pass_data &p,
                                         const double *beta) {
  const int n_obs = p.n_obs;
  const int n_var = p.n_var;
  if (n_var > avx2_pass_max_var) return likelihood_pass(p, beta);
  const rowmat x = p.x;
  double *const risk_x = p.risk_x;
  double *const death_x = p.death_x;
  double *const score = p.score;

  // xq, xq2: the covariates of the observation and of the one below it;
  // xr, xr2: those times their risks; during a fold xr holds the vector m
  // and t the fold's risk_x - death_x * f.
  alignas(32) double xq[avx2_pass_max_var];
  alignas(32) double xq2[avx2_pass_max_var];
  alignas(32) double xr[avx2_pass_max_var];
  alignas(32) double xr2[avx2_pass_max_var];
  alignas(32) double t[avx2_pass_max_var];

  double loglik = 0.0;
  clear_n(score, n_var);
  clear_rows(p.info, n_var, false);

  double risk_sum = 0.0;
  double death_risk = 0.0;

  // Linear predictors and risks depend on nothing that the sweep sums, so
  // they are formed a block of observations ahead: the sweep then does not
  // wait on each observation's chain of additions and its exp.
  alignas(32) double eta_blk[risk_block];
  alignas(32) double risk_blk[risk_block];
  int lo = n_obs;  // lowest index held in the block buffers

  for (int q = n_obs - 1; q >= 0; q--) {
    if (q < lo) {
      lo = q >= risk_block ? q - risk_block + 1 : 0;
      block_risks(p, beta, lo, q, eta_blk, risk_blk);
    }
    if (p.strata[q] == 1) {
      risk_sum = 0.0;
      death_risk = 0.0;
      clear_n(risk_x, n_var);
      clear_n(death_x, n_var);
      clear_rows(p.risk_xx, n_var, false);
      clear_rows(p.death_xx, n_var, false);
    }

    for (int i = 0; i < n_var; i++) xq[i] = x[i][q];
    const bool event = p.status[q] == 1;
    add_observation(p, q, eta_blk[q - lo], risk_blk[q - lo], xq, xr,
                    risk_sum, death_risk, loglik);

    // When nothing happens between this observation and the one below it
    // (no fold here, no stratum start there), both go into each row in one
    // load and store: the row receives q's term and then q-1's, as in two
    // separate steps.
    if (q - 1 >= lo && !(p.tie_count[q] > 0.0) && p.strata[q - 1] != 1) {
      q--;
      for (int i = 0; i < n_var; i++) xq2[i] = x[i][q];
      const bool event2 = p.status[q] == 1;
      add_observation(p, q, eta_blk[q - lo], risk_blk[q - lo], xq2, xr2,
                      risk_sum, death_risk, loglik);
      if (event && event2)
        add_pair_rows<true, true>(p, xr, xr2, xq, xq2);
      else if (event)
        add_pair_rows<true, false>(p, xr, xr2, xq, xq2);
      else if (event2)
        add_pair_rows<false, true>(p, xr, xr2, xq, xq2);
      else
        add_pair_rows<false, false>(p, xr, xr2, xq, xq2);
    } else if (event) {
      for (int i = 0; i < n_var; i++)
        add_scaled2(p.risk_xx[i], p.death_xx[i], xr[i], xq, band_len(i, n_var));
    } else {
      for (int i = 0; i < n_var; i++)
        add_scaled(p.risk_xx[i], xr[i], xq, band_len(i, n_var));
    }

    if (p.tie_count[q] > 0.0) {
      fold_group(p, q, risk_sum, death_risk, t, xr, loglik);
      death_risk = 0.0;
      clear_n(death_x, n_var);
      // Only the bands were written since the stratum start cleared the
      // whole matrix.
      clear_rows(p.death_xx, n_var, true);
    }
  }
  clear_band_tops(p.risk_xx, n_var);
  clear_band_tops(p.death_xx, n_var);
  // The band positions of the information past the diagonal are
  // overwritten here with the moved lower triangle.
  lower_to_upper(p.info, n_var);
  return loglik;
}

#else  // no AVX2 path on this compiler or processor family

bool avx2_pass_supported(int) { return false; }

double likelihood_pass_avx2(const pass_data &p, const double *beta) {
  return likelihood_pass(p, beta);
}

#endif

}  // namespace quolvin
