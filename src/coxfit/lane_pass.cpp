// Four passes of one covariate in one sweep: the screen's candidates, one
// per lane.
//
// Each lane is the one-covariate likelihood pass of one candidate over the
// screen's observations: one stratum, unit weights, zero offsets and
// Efron's ties (tie method 1). Per observation q, from n_obs - 1 down to 0,
// each lane performs exactly the operations of likelihood_pass with
// n_var = 1, in the same order and on the same operands:
//
//   x    = column[q] - mean              (the centred value, as the fit
//                                         driver stores it)
//   eta  = 0.0 + beta * x;  risk = exp(eta) * 1.0
//   risk_sum += risk;  death_risk += status * risk
//   xr = x * risk;  S1 += xr;  S2 += xr * x
//   event (status exactly 1):
//     L += eta * 1.0;  U += 1.0 * x;  E1 += xr;  E2 += xr * x
//   tie-group start with d = tie_count[q] > 0 and w = tie_weight[q],
//   for k = 0, 1, ... while k < d:
//     f = (k * 1.0) / d;  D = risk_sum - f * death_risk
//     L -= log(D) * w
//     a = S1 - E1 * f;  m = a / D;  U -= w * m
//     I += (((S2 - E2 * f) / D) - (a * m) / D) * w
//   then death_risk, E1 and E2 set to 0.
//
// Every sum starts from 0 and takes its terms in this order, each
// operation rounded on its own (no contraction), so every lane's L, U and
// I have the bits of the general pass over its centred column. The lanes
// are independent: four chains of additions run side by side where a
// single pass waits on one. What differs from a single pass is only when
// each operation runs:
//
// - the centred values, linear predictors and risks of a block of
//   observations are formed first, one vector per observation; exp is the
//   platform's scalar call, once per observation and lane (lane by lane,
//   the calls back to back), or, for a lane whose candidate takes few
//   values, a result reused for an argument with the same bits, looked up
//   in all lanes at once (lane_memo below, as exp_memo.h);
// - L takes its terms after the block, in sweep order: the sweep records
//   each event's eta * 1.0 and each term's D, and the log calls then run
//   back to back, only for the lanes whose log likelihood is asked for.
//
// The kernel is compiled twice, for the plain vector unit and for AVX2
// (where the compiler forms the four lanes' operations as one vector
// operation; no fused multiply-add), and chosen by the caller.
//
// Where two NaNs meet, which NaN comes out may differ from the general
// pass (as in one_covariate_pass); a NaN result is NaN in both.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "coxfit_internal.h"
#include "exp_memo.h"

namespace quolvin {
namespace {

constexpr int lanes = lane_count;

// Four doubles, one per lane; every operation is elementwise and rounded
// on its own. The plain unit works on this struct; the AVX2 build on the
// compiler's 256-bit vector of four doubles, whose operators are the same
// elementwise operations.
struct v4 {
  double e[lanes];
  double &operator[](int l) { return e[l]; }
  double operator[](int l) const { return e[l]; }
};

__attribute__((always_inline)) inline v4 operator+(v4 a, v4 b) {
  v4 r;
  for (int l = 0; l < lanes; l++) r.e[l] = a.e[l] + b.e[l];
  return r;
}
__attribute__((always_inline)) inline v4 operator-(v4 a, v4 b) {
  v4 r;
  for (int l = 0; l < lanes; l++) r.e[l] = a.e[l] - b.e[l];
  return r;
}
__attribute__((always_inline)) inline v4 operator*(v4 a, v4 b) {
  v4 r;
  for (int l = 0; l < lanes; l++) r.e[l] = a.e[l] * b.e[l];
  return r;
}
__attribute__((always_inline)) inline v4 operator/(v4 a, v4 b) {
  v4 r;
  for (int l = 0; l < lanes; l++) r.e[l] = a.e[l] / b.e[l];
  return r;
}

#if QUOLVIN_X86_DISPATCH
typedef double v4d __attribute__((vector_size(32)));
#endif

// Every lane set to a. (Taken by reference: a vector passed by value would
// cross a function boundary of the plain build.)
template <class V>
__attribute__((always_inline)) inline void set1(V &r, double a) {
  for (int l = 0; l < lanes; l++) r[l] = a;
}

constexpr int block = exp_memo::block;

std::uint64_t bits_of(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// Each lane's exp results for its last few distinct arguments, as in
// exp_memo (exp_memo.h), held slot by slot across the lanes: slot s of
// lane l is key[s][l] (an argument, compared by its bits) and value[s][l]
// (its exp). A lane whose candidate takes few values finds its arguments
// here; a lane that misses more than exp_memo::max_misses times in a pass
// gives up, and a lane that is off calls exp for every argument.
template <class V>
struct lane_memo {
  static constexpr int size = exp_memo::size;
  V key[size], value[size];
  int next[lanes], misses[lanes];
  bool on[lanes];
};

// r = the value of the last slot whose key holds eta's bits in each lane
// (slot 0's value when none does); returns the lanes where none does, one
// bit per lane. The plain unit compares lane by lane.
__attribute__((always_inline)) inline int memo_find(const lane_memo<v4> &m,
                                                    const v4 &eta, v4 &r) {
  int miss = 0;
  for (int l = 0; l < lanes; l++) {
    const std::uint64_t u = bits_of(eta[l]);
    double v = m.value[0][l];
    bool found = bits_of(m.key[0][l]) == u;
    for (int s = 1; s < lane_memo<v4>::size; s++) {
      const bool h = bits_of(m.key[s][l]) == u;
      v = h ? m.value[s][l] : v;
      found = found || h;
    }
    r[l] = v;
    miss |= found ? 0 : 1 << l;
  }
  return miss;
}

#if QUOLVIN_X86_DISPATCH
typedef long long v4i __attribute__((vector_size(32)));

// The same on whole vectors: compares of the bits give all-ones masks,
// which select the slot's value.
__attribute__((always_inline)) inline int memo_find(const lane_memo<v4d> &m,
                                                    const v4d &eta, v4d &r) {
  const v4i u = (v4i)eta;
  v4i found = (v4i)(u == (v4i)m.key[0]);
  v4i v = (v4i)m.value[0];
  for (int s = 1; s < lane_memo<v4d>::size; s++) {
    const v4i h = (v4i)(u == (v4i)m.key[s]);
    v = (v & ~h) | ((v4i)m.value[s] & h);
    found = found | h;
  }
  r = (v4d)v;
  // Each lane's mask is all ones or all zeros; one bit of each is kept.
  const v4i none = ~found & (v4i){1, 2, 4, 8};
  return static_cast<int>((none[0] | none[1]) | (none[2] | none[3]));
}
#endif

// exp of lane l's argument e, from a miss of its memo: computed, and kept
// in the lane's next slot while the lane's memo is on.
template <class V>
__attribute__((always_inline)) inline double memo_miss(lane_memo<V> &m, int l,
                                                       double e) {
  const double r = std::exp(e);
  if (!m.on[l]) return r;
  const int s = m.next[l];
  m.key[s][l] = e;
  m.value[s][l] = r;
  m.next[l] = (s + 1) % lane_memo<V>::size;
  if (++m.misses[l] > exp_memo::max_misses) m.on[l] = false;
  return r;
}

// The terms of L met in a block and not yet added, in sweep order: an
// event's eta * 1.0, or a tie term's D with its w. A group of many tied
// events may fill the buffer before the block ends; it is then emptied.
template <class V>
struct loglik_items {
  static constexpr int capacity = 2 * block;
  V value[capacity];     // an event's eta * 1.0, or a term's D
  V log_of[capacity];    // a term's log(D), while the items are settled
  double w[capacity];     // a term's w
  bool is_term[capacity];
  int count = 0;
};

// Adds the pending items to L, lane by lane where the lane forms L:
// event: L += eta * 1.0;  term: L -= log(D) * w. The log calls run first,
// back to back, and their results are added after all of them, so that
// the additions load whole vectors stored well before.
template <class V>
__attribute__((always_inline)) inline void settle_loglik(
    loglik_items<V> &items, const bool *want, V &loglik) {
  const int count = items.count;
  for (int i = 0; i < count; i++) {
    if (!items.is_term[i]) continue;
    for (int k = 0; k < lanes; k++)
      items.log_of[i][k] = want[k] ? std::log(items.value[i][k]) : 0.0;
  }
  V l = loglik;
  for (int i = 0; i < count; i++) {
    if (!items.is_term[i]) {
      l = l + items.value[i];
      continue;
    }
    V w;
    set1(w, items.w[i]);
    l = l - items.log_of[i] * w;
  }
  loglik = l;
  items.count = 0;
}

template <class V>
__attribute__((always_inline)) inline void sweep(const lane_pass_in &in,
                                                 lane_pass_out &out) {
  const int n_obs = in.n_obs;
  const int *const status = in.status;
  const double *const tie_count = in.tie_count;
  const double *const tie_weight = in.tie_weight;

  // The block's centred values, linear predictors and risks, one vector
  // per observation, stored well before the sweep loads them.
  V xv[block], ev[block], rv[block];
  double status_real[block];  // status[q] as a real, as the sums take it
  loglik_items<V> items;

  V zero, one, mean, beta;
  set1(zero, 0.0);
  set1(one, 1.0);
  for (int l = 0; l < lanes; l++) {
    mean[l] = in.mean[l];
    beta[l] = in.beta[l];
  }

  // Every slot of a lane that reuses exp results starts with the pair of
  // its first argument, that of observation n_obs - 1 (counted as a miss),
  // so that every slot holds a pair; a lane that does not is off.
  lane_memo<V> memo;
  for (int l = 0; l < lanes; l++) {
    const double e = 0.0 + in.beta[l] * (in.x[l][n_obs - 1] - in.mean[l]);
    const double r = in.few_values[l] ? std::exp(e) : 0.0;
    for (int k = 0; k < lane_memo<V>::size; k++) {
      memo.key[k][l] = e;
      memo.value[k][l] = r;
    }
    memo.next[l] = 1;
    memo.misses[l] = 1;
    memo.on[l] = in.few_values[l];
  }

  V loglik = zero, u = zero, info = zero;
  // The observation n_obs - 1 starts the one stratum: every sum starts at 0.
  V risk_sum = zero, death_risk = zero;
  V s1 = zero, s2 = zero, e1 = zero, e2 = zero;

  for (int hi = n_obs - 1; hi >= 0; hi -= block) {
    const int len = hi + 1 < block ? hi + 1 : block;
    for (int j = 0; j < len; j++)
      status_real[j] = static_cast<double>(status[hi - j]);
    // The lanes whose memo is on at the start of the block look every
    // argument up (a lane that gives up within the block still holds
    // correct pairs); the others take exp lane by lane after the lookups,
    // their calls back to back.
    int on = 0;
    for (int l = 0; l < lanes; l++) on |= memo.on[l] ? 1 << l : 0;
    for (int j = 0; j < len; j++) {
      const int q = hi - j;
      V x;
      for (int l = 0; l < lanes; l++) x[l] = in.x[l][q];
      x = x - mean;
      const V eta = zero + beta * x;
      V r = one;
      if (on) {
        const int miss = memo_find(memo, eta, r) & on;
        if (miss)
          for (int l = 0; l < lanes; l++)
            if (miss & (1 << l)) r[l] = memo_miss(memo, l, eta[l]);
      }
      xv[j] = x;
      ev[j] = eta;
      rv[j] = r * one;
    }
    for (int l = 0; l < lanes; l++) {
      if (on & (1 << l)) continue;
      for (int j = 0; j < len; j++) rv[j][l] = std::exp(ev[j][l]) * 1.0;
    }

    for (int j = 0; j < len; j++) {
      const int q = hi - j;
      const V xq = xv[j], risk = rv[j];
      const int st = status[q];
      risk_sum = risk_sum + risk;
      V stv;
      set1(stv, status_real[j]);
      death_risk = death_risk + stv * risk;
      const V xr = xq * risk;
      s1 = s1 + xr;
      s2 = s2 + xr * xq;

      if (st == 1) {
        if (items.count == loglik_items<V>::capacity)
          settle_loglik(items, in.loglik, loglik);
        items.value[items.count] = ev[j] * one;
        items.is_term[items.count++] = false;
        u = u + one * xq;
        e1 = e1 + xr;
        e2 = e2 + xr * xq;
      }

      const double d = tie_count[q];
      if (d > 0.0) {
        const double w = tie_weight[q];
        V wv, f;
        set1(wv, w);
        for (double k = 0.0; k < d; k += 1.0) {
          set1(f, (k * 1.0) / d);
          const V denom = risk_sum - f * death_risk;
          if (items.count == loglik_items<V>::capacity)
            settle_loglik(items, in.loglik, loglik);
          items.value[items.count] = denom;
          items.w[items.count] = w;
          items.is_term[items.count++] = true;
          const V a = s1 - e1 * f;
          const V m = a / denom;
          u = u - wv * m;
          info = info + (((s2 - e2 * f) / denom) - (a * m) / denom) * wv;
        }
        death_risk = zero;
        e1 = zero;
        e2 = zero;
      }
    }
    settle_loglik(items, in.loglik, loglik);
  }

  for (int l = 0; l < lanes; l++) {
    out.loglik[l] = loglik[l];
    out.score[l] = u[l];
    out.info[l] = info[l];
  }
}

__attribute__((noinline)) void sweep_plain(const lane_pass_in &in,
                                           lane_pass_out &out) {
  sweep<v4>(in, out);
}

#if QUOLVIN_X86_DISPATCH
__attribute__((noinline, target("avx2"))) void sweep_avx2(
    const lane_pass_in &in, lane_pass_out &out) {
  sweep<v4d>(in, out);
}
#endif

}  // namespace

void lane_pass(const lane_pass_in &in, lane_pass_out &out, vector_unit unit) {
#if QUOLVIN_X86_DISPATCH
  if (unit == vector_unit::avx2) {
    sweep_avx2(in, out);
    return;
  }
#endif
  sweep_plain(in, out);
}

}  // namespace quolvin
