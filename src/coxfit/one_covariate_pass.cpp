// Risk-set pass for a model of one covariate, and its cheaper form at the
// coefficient 0 inside a screen of candidates alone.
//
// Operations and their order. For every observation q, from n_obs - 1 down
// to 0, the sweep performs exactly the operations of likelihood_pass with
// n_var = 1, in the same order and on the same operands:
//
//   stratum start:  every running sum set to 0
//   eta  = offsets[q] + beta * x[q]
//   risk = exp(eta) * weights[q]
//   risk_sum += risk;  death_risk += status * risk
//   xr = x[q] * risk;  S1 += xr;  S2 += xr * x[q]
//   event (status exactly 1):
//     L += eta * weights[q];  U += weights[q] * x[q];
//     E1 += xr;  E2 += xr * x[q]
//   tie-group start with d = tie_count[q] > 0 and w = tie_weight[q],
//   for k = 0, 1, ... while k < d:
//     f = (k * tie_method) / d;  D = risk_sum - f * death_risk
//     L -= log(D) * w
//     m = (S1 - E1 * f) / D;  U -= w * m
//     I += (((S2 - E2 * f) / D) - ((S1 - E1 * f) * m) / D) * w
//   then death_risk, E1 and E2 set to 0.
//
// Every sum starts from 0 and takes its terms in this order, each operation
// rounded on its own (the module is built without contraction), so each
// result has the same bits as the general pass. What differs is when each
// operation runs, never its operands:
//
// - the running sums live in registers for the whole sweep instead of in
//   the work area behind row pointers; their final values, and the score
//   and information, are stored where the general pass leaves them, so the
//   work area and the outputs read the same afterwards;
// - the risks of a block of observations are computed first, their exp
//   calls back to back, and an argument with the bits of one of the last
//   few distinct arguments takes that argument's result instead of a new
//   call (exp_memo.h): the same input gives the same output;
// - a tie-group term k needs only the running sums at its group's start,
//   so the sweep records those with k, d and w and computes the terms of
//   many groups together (f, D, m and the information term of different
//   terms are independent, and run side by side); the sums that take the
//   terms, L, U and I, then take them and the events' eta * weight and
//   weight * x in exactly the order of the sweep;
// - those term computations run on the widest vector unit the processor
//   has (AVX2, chosen at run time, or the plain one): each element of a
//   vector takes the same correctly rounded operations as a scalar would.
//
// Where two NaNs meet, or an operation makes a new NaN, which NaN comes
// out depends on the operand order of the machine instruction, which the
// compiler may swap for addition and multiplication; a NaN result is NaN
// here as in the general pass, not necessarily with the same sign bit.
//
// At the coefficient 0 with every covariate value finite and every offset
// +0, 0 * x is a zero and eta = +0 + (+-0) is exactly +0, so the risk of
// every observation is exp(+0) * weight, whatever the covariate. The sweep
// then takes the one exp value for every risk. The fit driver says so
// through pass_data::eta_zero; a screen's pass (whose offsets are all +0)
// finds it here when the driver has not. Then L, risk_sum and death_risk
// do not depend on the candidate either, and a screen computes L, with its
// log calls, at its first such pass and reuses it afterwards. A value that
// is Inf or NaN gives 0 * x = NaN, so such a candidate takes the full
// sweep, and the screen's stored value is neither read nor written.
#include <cmath>

#include "coxfit_internal.h"
#include "exp_memo.h"

namespace quolvin {
namespace {

// Work that the sweep has met and not yet added to L, U and I, in sweep
// order: items, each an event (eta * weight for L, weight * x for U) or a
// tie group. A group is kept as the running sums at its start with d and w,
// and the range of k that it contributes: a group of one term among the
// singles, a longer one among the runs (a run holds at most max_terms
// terms; a longer group is split into several runs of the same sums).
struct pending {
  static constexpr int max_items = 256;
  static constexpr int max_singles = 128;
  static constexpr int max_runs = 64;
  static constexpr int max_terms = 256;  // terms of the runs

  enum kind : unsigned char { event, single, run };
  unsigned char item[max_items];
  double event_l[max_items], event_u[max_items];

  // A tie group's running sums, its d and w; for runs also the first k
  // and the number of terms.
  template <int size>
  struct sums {
    double d[size], w[size], risk_sum[size], death_risk[size];
    double s1[size], e1[size], s2[size], e2[size];
  };
  sums<max_singles> one;  // the singles (k = 0 only)
  sums<max_runs> many;    // the runs
  double first_k[max_runs];
  int n_k[max_runs];

  // What the terms add: D (for log(D) * w), w * m and t * w, for the
  // singles and for the terms of the runs in order.
  double single_denom[max_singles], single_m[max_singles], single_t[max_singles];
  double run_denom[max_terms], run_m[max_terms], run_t[max_terms];
};

// For a term with the tie fraction f = (k * tie_method) / d, exactly as in
// the sweep:
//   D = risk_sum - f * death_risk
//   a = S1 - E1 * f;  m = a / D;  t = ((S2 - E2 * f) / D) - (a * m) / D
// and the three values the sums take: D (for log(D) * w), w * m, t * w.
__attribute__((always_inline)) inline void term(
    double f, double w, double risk_sum,
    double death_risk, double s1, double e1, double s2, double e2,
    double &denom_out, double &w_m, double &t_w) {
  const double denom = risk_sum - f * death_risk;
  const double a = s1 - e1 * f;
  const double m = a / denom;
  const double t = ((s2 - e2 * f) / denom) - (a * m) / denom;
  denom_out = denom;
  w_m = w * m;
  t_w = t * w;
}

struct counts {
  int items = 0, singles = 0, runs = 0, terms = 0;
};

// The values the sums take from every pending term: the singles side by
// side, then the terms of each run side by side, since no term depends on
// another. Built twice on x86-64, for the plain vector unit and for AVX2
// (wider vectors, the same operations on each element; no fused
// multiply-add), and chosen at run time.
__attribute__((always_inline)) inline void compute_terms(pending &b,
                                                       const counts &c,
                                                       double tie_method) {
  // The singles have k = 0, where f = (0 * tie_method) / d is the signed
  // zero (or the NaN) 0 * tie_method itself: d is a count of at least 1,
  // and a zero or a NaN divided by it comes back unchanged.
  const double f0 = 0.0 * tie_method;
  const auto &one = b.one;
  for (int j = 0; j < c.singles; j++)
    term(f0, one.w[j], one.risk_sum[j],
         one.death_risk[j], one.s1[j], one.e1[j], one.s2[j], one.e2[j],
         b.single_denom[j], b.single_m[j], b.single_t[j]);
  const auto &many = b.many;
  for (int r = 0, t0 = 0; r < c.runs; t0 += b.n_k[r], r++) {
    const double d = many.d[r], w = many.w[r], rs = many.risk_sum[r],
                 dr = many.death_risk[r], s1 = many.s1[r], e1 = many.e1[r],
                 s2 = many.s2[r], e2 = many.e2[r], k0 = b.first_k[r];
    const int n = b.n_k[r];
    // k0 + i is the sweep's k exactly: whole numbers far below 2^53.
    for (int i = 0; i < n; i++)
      term(((k0 + static_cast<double>(i)) * tie_method) / d, w, rs, dr, s1,
           e1, s2, e2, b.run_denom[t0 + i], b.run_m[t0 + i], b.run_t[t0 + i]);
  }
}

__attribute__((noinline)) void compute_terms_plain(pending &b,
                                                   const counts &c,
                                                   double tie_method) {
  compute_terms(b, c, tie_method);
}

#if QUOLVIN_X86_DISPATCH
__attribute__((noinline, target("avx2"))) void compute_terms_avx2(
    pending &b, const counts &c, double tie_method) {
  compute_terms(b, c, tie_method);
}
#endif

// Computes the pending terms and adds everything pending to L, U and I in
// sweep order:  event: L += eta * weight; U += weight * x.  term: L -=
// log(D) * w; U -= w * m; I += t * w. Only the sums take them in order.
template <bool with_loglik>
__attribute__((noinline)) void settle(pending &b, const counts c,
                                      vector_unit unit, double tie_method,
                                      double &loglik, double &u,
                                      double &info) {
#if QUOLVIN_X86_DISPATCH
  if (unit == vector_unit::avx2)
    compute_terms_avx2(b, c, tie_method);
  else
#endif
    compute_terms_plain(b, c, tie_method);
  // The logs are taken as the sums reach them: the sums' chains of
  // additions then run while the log calls do.
  const auto &one = b.one;
  const auto &many = b.many;
  double l = loglik, uu = u, ii = info;
  int js = 0, jt = 0, jr = 0;
  for (int i = 0; i < c.items; i++) {
    switch (b.item[i]) {
      case pending::event:
        if (with_loglik) l += b.event_l[i];
        uu += b.event_u[i];
        break;
      case pending::single:
        if (with_loglik) l -= std::log(b.single_denom[js]) * one.w[js];
        uu -= b.single_m[js];
        ii += b.single_t[js];
        js++;
        break;
      default: {
        const double w = many.w[jr];
        for (int end = jt + b.n_k[jr]; jt < end; jt++) {
          if (with_loglik) l -= std::log(b.run_denom[jt]) * w;
          uu -= b.run_m[jt];
          ii += b.run_t[jt];
        }
        jr++;
        break;
      }
    }
  }
  loglik = l;
  u = uu;
  info = ii;
}

// zero_beta: eta is +0 for every observation and risk = risk0 * weight.
// with_loglik: form L; otherwise 0 is returned.
template <bool zero_beta, bool with_loglik>
double sweep(const pass_data &p, double b, double risk0, vector_unit unit) {
  const int n_obs = p.n_obs;
  const double *const x = p.x[0];
  const double *const offsets = p.offsets;
  const double *const weights = p.weights;
  const int *const status = p.status;
  const int *const strata = p.strata;
  const double *const tie_count = p.tie_count;
  const double *const tie_weight = p.tie_weight;
  const double tie_method = p.tie_method;

  constexpr int block = exp_memo::block;
  double eta_of[block];
  double risk_of[block];
  double loglik = 0.0;
  double u = 0.0;     // score
  double info = 0.0;  // information
  double risk_sum = 0.0, death_risk = 0.0;
  double s1 = 0.0, s2 = 0.0;  // risk_x, risk_xx
  double e1 = 0.0, e2 = 0.0;  // death_x, death_xx

  // A covariate of a few values has as many distinct linear predictors
  // when the offsets are all the same; their exp results are reused.
  exp_memo memo;
  pending todo;
  counts n;
  auto settle_all = [&] {
    settle<with_loglik>(todo, n, unit, tie_method, loglik, u, info);
    n = counts();
  };
  // Records the group's sums in a, at slot g.
  auto record = [&](auto &a, int g, double d, double w) {
    a.d[g] = d;
    a.w[g] = w;
    a.risk_sum[g] = risk_sum;
    a.death_risk[g] = death_risk;
    a.s1[g] = s1;
    a.e1[g] = e1;
    a.s2[g] = s2;
    a.e2[g] = e2;
  };

  for (int hi = n_obs - 1; hi >= 0; hi -= block) {
    const int len = hi + 1 < block ? hi + 1 : block;
    if (!zero_beta && p.few_values) {
      for (int j = 0; j < len; j++) {
        const int q = hi - j;
        eta_of[j] = offsets[q] + b * x[q];
      }
      memo.exp_block(eta_of, risk_of, len, unit);
      for (int j = 0; j < len; j++) risk_of[j] = risk_of[j] * weights[hi - j];
    } else if (!zero_beta) {
      for (int j = 0; j < len; j++) {
        const int q = hi - j;
        const double eta = offsets[q] + b * x[q];
        eta_of[j] = eta;
        risk_of[j] = std::exp(eta) * weights[q];
      }
    }

    for (int j = 0; j < len; j++) {
      const int q = hi - j;
      if (strata[q] == 1) {
        risk_sum = 0.0;
        death_risk = 0.0;
        s1 = 0.0;
        e1 = 0.0;
        s2 = 0.0;
        e2 = 0.0;
      }
      const double xq = x[q];
      const double weight = weights[q];
      const double risk = zero_beta ? risk0 * weight : risk_of[j];
      const int st = status[q];
      risk_sum += risk;
      death_risk += st * risk;

      const double xr = xq * risk;
      s1 += xr;
      s2 += xr * xq;

      if (st == 1) {
        if (n.items == pending::max_items) settle_all();
        const int i = n.items++;
        todo.item[i] = pending::event;
        if (with_loglik)
          todo.event_l[i] = (zero_beta ? 0.0 : eta_of[j]) * weight;
        todo.event_u[i] = weight * xq;
        e1 += xr;
        e2 += xr * xq;
      }

      const double d = tie_count[q];
      if (d > 0.0) {
        const double w = tie_weight[q];
        if (!(1.0 < d)) {
          // One term, k = 0.
          if (n.items == pending::max_items || n.singles == pending::max_singles)
            settle_all();
          todo.item[n.items++] = pending::single;
          record(todo.one, n.singles++, d, w);
        } else {
          // The terms k = 0, 1, ... while k < d, in runs.
          double k = 0.0;
          while (k < d) {
            if (n.items == pending::max_items || n.runs == pending::max_runs ||
                n.terms == pending::max_terms)
              settle_all();
            const int r = n.runs++;
            todo.item[n.items++] = pending::run;
            record(todo.many, r, d, w);
            todo.first_k[r] = k;
            // The loop "while k < d: k += 1" over whole numbers, as far as
            // the run has room: ceil(d - k) terms, all exact.
            const double left = std::ceil(d - k);
            const int room = pending::max_terms - n.terms;
            const int count = left < room ? static_cast<int>(left) : room;
            k += count;
            n.terms += count;
            todo.n_k[r] = count;
          }
        }
        death_risk = 0.0;
        e1 = 0.0;
        e2 = 0.0;
      }
    }
  }
  settle_all();

  p.score[0] = u;
  p.info[0][0] = info;
  p.risk_x[0] = s1;
  p.death_x[0] = e1;
  p.risk_xx[0][0] = s2;
  p.death_xx[0][0] = e2;
  return loglik;
}

bool all_finite(const double *x, int n) {
  bool finite = true;
  for (int i = 0; i < n; i++) finite &= std::isfinite(x[i]);
  return finite;
}

}  // namespace

vector_unit best_vector_unit() {
#if QUOLVIN_X86_DISPATCH
  if (__builtin_cpu_supports("avx2")) return vector_unit::avx2;
#endif
  return vector_unit::plain;
}

bool vector_unit_available(vector_unit unit) {
  return unit == vector_unit::plain || best_vector_unit() == unit;
}

double one_covariate_pass(const pass_data &p, const double *beta,
                          zero_pass_state *screen, vector_unit unit) {
  const double b = beta[0];
  // The caller knows eta to be +0 (the fit driver checks the offsets and
  // the covariate once per fit), or a screen's pass, whose offsets are all
  // +0, finds it here.
  if (p.eta_zero || (screen && b == 0.0 && all_finite(p.x[0], p.n_obs))) {
    const double risk0 = std::exp(0.0);
    if (!screen) return sweep<true, true>(p, b, risk0, unit);
    if (screen->have_loglik) {
      sweep<true, false>(p, b, risk0, unit);
      return screen->loglik;
    }
    const double loglik = sweep<true, true>(p, b, risk0, unit);
    screen->loglik = loglik;
    screen->have_loglik = true;
    return loglik;
  }
  return sweep<false, true>(p, b, 0.0, unit);
}

double one_covariate_pass(const pass_data &p, const double *beta,
                          zero_pass_state *screen) {
  return one_covariate_pass(p, beta, screen, best_vector_unit());
}

}  // namespace quolvin
