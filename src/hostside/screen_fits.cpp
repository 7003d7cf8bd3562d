#include "screen_fits.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace qvhost {

namespace {

// Storage of the fits of up to q covariates on up to n subjects, carved
// from the caller's scratch.
struct fit_area {
  double *x;         // n*q: the covariates handed to a fit (centred by it)
  double *again;     // n*q: the same for the refit that settles convergence
  double *orig;      // n*q: the covariates of the candidate fit before it
  double *means;     // q
  double *beta;      // q
  double *score;     // q
  double *var;       // q*q
  double *work;      // 2q^2 + 3q + 2n
  double *sub_time;  // n
  double *sub_base;  // n*(q-1)
  double *cand;      // n
};

std::size_t work_doubles(std::size_t n, std::size_t q) {
  return 2 * q * q + 3 * q + 2 * n;
}

fit_area carve(double *d, int n_in, int n_base) {
  std::size_t n = static_cast<std::size_t>(n_in);
  std::size_t q = static_cast<std::size_t>(n_base) + 1;
  fit_area a;
  a.x = d;
  d += n * q;
  a.again = d;
  d += n * q;
  a.orig = d;
  d += n * q;
  a.means = d;
  d += q;
  a.beta = d;
  d += q;
  a.score = d;
  d += q;
  a.var = d;
  d += q * q;
  a.work = d;
  d += work_doubles(n, q);
  a.sub_time = d;
  d += n;
  a.sub_base = d;
  d += n * (q - 1);
  a.cand = d;
  return a;
}

struct fit_result {
  int iter;  // the limit, or the iterations used when the fit converged
  int flag;  // the fit result code
  double loglik[2];
};

// One fit of p covariates on n subjects through coxfitx_, from zero
// coefficients: the covariates are copied from 'covariates' (n*p values;
// not read when p is 0) into 'xbuf', which the fit centres; means, beta,
// score, var, the log likelihoods and the work area start at zero, as the
// package's R wrapper hands them over. a.beta and a.var hold the fit's
// results afterwards.
fit_result fit_default(const module_entries &m, fit_area &a, double *xbuf,
                       int n, int p, const double *time, const int *status,
                       const double *covariates, int limit) {
  std::size_t pp = static_cast<std::size_t>(p);
  std::size_t np = static_cast<std::size_t>(n) * pp;
  if (np) std::memcpy(xbuf, covariates, np * sizeof(double));
  else xbuf[0] = 0.0;  // a placeholder that the fit does not read
  std::size_t q = pp ? pp : 1;
  std::memset(a.means, 0, q * sizeof(double));
  std::memset(a.beta, 0, q * sizeof(double));
  std::memset(a.score, 0, q * sizeof(double));
  std::memset(a.var, 0, pp * pp * sizeof(double));
  std::memset(a.work, 0,
              work_doubles(static_cast<std::size_t>(n), pp) * sizeof(double));
  fit_result r;
  r.iter = limit;
  r.flag = 0;
  r.loglik[0] = r.loglik[1] = 0.0;
  int n_obs = n, n_var = p;
  double conv_eps = screen_conv_eps, chol_tol = screen_chol_tol;
  void *mark = m.mark ? m.mark() : nullptr;
  m.coxfitx(&r.iter, &n_obs, &n_var, const_cast<double *>(time),
            const_cast<int *>(status), xbuf, a.means, a.beta, a.score, a.var,
            r.loglik, &r.flag, a.work, &conv_eps, &chol_tol);
  if (m.release) m.release(mark);
  return r;
}

// The estimates of k candidates (columns cols[j] of x, or column j when
// cols is null) on n subjects, each alone or added to the n_base base
// covariates 'base', written to elements out_at + j of the outputs.
void estimates_loop(const module_entries &m, fit_area &a, int n,
                    const double *time, const int *status, bool added,
                    const double *base, int n_base, const double *x,
                    const int *cols, int k, const screen_out &out,
                    int out_at) {
  std::size_t nn = static_cast<std::size_t>(n);
  int nb = added ? n_base : 0;
  std::size_t head = nn * static_cast<std::size_t>(nb);
  int q = nb + 1;
  double base_ll = 0.0;
  if (added) {
    fit_result b = fit_default(m, a, a.x, n, nb, time, status, base,
                               screen_max_iter);
    base_ll = b.loglik[1];
    // The base block as the base fit left it centred.
    if (head) std::memcpy(a.orig, a.x, head * sizeof(double));
  }
  const int limit = screen_max_iter;
  std::size_t last = static_cast<std::size_t>(q) * q - 1;
  for (int j = 0; j < k; j++) {
    std::size_t c = static_cast<std::size_t>(cols ? cols[j] : j);
    std::memcpy(a.orig + head, x + c * nn, nn * sizeof(double));
    fit_result r = fit_default(m, a, a.x, n, q, time, status, a.orig, limit);
    int o = out_at + j;
    out.stat[o] = 2 * (r.loglik[1] - (added ? base_ll : r.loglik[0]));
    out.coef[o] = a.beta[q - 1];
    double v = a.var[last];
    out.se[o] = std::sqrt(v);
    out.aliased[o] = !std::isnan(v) && v == 0;
    if (out.step) {
      // (V u)_i = sum over c of V[i + c q] u[c], from 0 in column order.
      std::size_t qq = static_cast<std::size_t>(q);
      long double gain_sum = 0.0L;
      double step = 0.0;
      for (std::size_t i = 0; i < qq; i++) {
        double vu = 0.0;
        for (std::size_t c = 0; c < qq; c++) vu = vu + a.var[i + c * qq] * a.score[c];
        if (i == qq - 1) step = vu;
        gain_sum += static_cast<long double>(a.score[i] * vu);
      }
      out.step[o] = step;
      out.step_gain[o] = static_cast<double>(gain_sum);
    }
    // Result code 1000 at the limit is a fit that ran out of iterations
    // or one that converged in its last iteration after a halved step; the
    // same fit with one more iteration tells them apart.
    bool conv = r.flag != screen_not_converged || r.iter != limit;
    if (!conv)
      conv = fit_default(m, a, a.again, n, q, time, status, a.orig,
                         limit + 1).iter == limit;
    out.iter[o] = conv ? r.iter : limit;
    out.conv[o] = conv;
    // The next candidate starts from the base block as this fit left it.
    if (head) std::memcpy(a.orig, a.x, head * sizeof(double));
  }
}

// Whether the candidate 'cand' of a fit without estimates is aliased, from
// fits on the freshly fitted base: its variance in the fit of the base
// block plus the candidate is exactly 0.
bool aliased_fit(const module_entries &m, fit_area &a, int n,
                 const double *time, const int *status, bool added,
                 const double *base, int n_base, const double *cand) {
  std::size_t nn = static_cast<std::size_t>(n);
  int nb = added ? n_base : 0;
  std::size_t head = nn * static_cast<std::size_t>(nb);
  if (head) {
    fit_default(m, a, a.x, n, nb, time, status, base, screen_max_iter);
    std::memcpy(a.orig, a.x, head * sizeof(double));
  }
  std::memcpy(a.orig + head, cand, nn * sizeof(double));
  int q = nb + 1;
  fit_default(m, a, a.x, n, q, time, status, a.orig, screen_max_iter);
  double v = a.var[static_cast<std::size_t>(q) * q - 1];
  return v == 0;
}

// The statistic of one candidate without estimates, from coxfitc_ on n
// subjects: its candidate and base are copies, its work area zeroed and its
// statistic preset to 'na', as the package's R wrapper passes them.
double coxfitc_one(const module_entries &m, fit_area &a, int n,
                   const double *time, const int *status, bool added,
                   const double *base, int n_base, double *cand, double na) {
  int nb = added ? n_base : 0;
  std::size_t head =
      static_cast<std::size_t>(n) * static_cast<std::size_t>(nb);
  if (head) std::memcpy(a.x, base, head * sizeof(double));
  else a.x[0] = 0.0;
  std::size_t q = static_cast<std::size_t>(nb) + 1;
  std::memset(a.work, 0,
              work_doubles(static_cast<std::size_t>(n), q) * sizeof(double));
  double stat = na;
  int n_obs = n, n_cand = 1, mode = added ? 0 : 1;
  void *mark = m.mark ? m.mark() : nullptr;
  m.coxfitc(&n_obs, &n_cand, &nb, const_cast<double *>(time),
            const_cast<int *>(status), cand, a.x, &mode, a.work, &stat);
  if (m.release) m.release(mark);
  return stat;
}

// A long double sum as R's sum() returns it: beyond the double range it is
// an infinity, otherwise the sum rounded to double.
double observed_sum(long double s) {
  if (s > DBL_MAX) return HUGE_VAL;
  if (s < -DBL_MAX) return -HUGE_VAL;
  return static_cast<double>(s);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

void screen_stats(const module_entries &m, const screen_setup &s,
                  const double *x, int k, double na, double *stat,
                  double *dwork) {
  fit_area a = carve(dwork, s.n, s.n_base);
  int nb = s.added ? s.n_base : 0;
  std::size_t head =
      static_cast<std::size_t>(s.n) * static_cast<std::size_t>(nb);
  if (head) std::memcpy(a.x, s.base, head * sizeof(double));
  else a.x[0] = 0.0;
  std::size_t q = static_cast<std::size_t>(nb) + 1;
  std::memset(a.work, 0,
              work_doubles(static_cast<std::size_t>(s.n), q) * sizeof(double));
  for (int j = 0; j < k; j++) stat[j] = na;
  int n_obs = s.n, n_cand = k, mode = s.added ? 0 : 1;
  void *mark = m.mark ? m.mark() : nullptr;
  m.coxfitc(&n_obs, &n_cand, &nb, const_cast<double *>(s.time),
            const_cast<int *>(s.status), const_cast<double *>(x), a.x, &mode,
            a.work, stat);
  if (m.release) m.release(mark);
}

void screen_fit_estimates(const module_entries &m, const screen_setup &s,
                          const double *x, int k, const screen_out &out,
                          double *dwork) {
  fit_area a = carve(dwork, s.n, s.n_base);
  estimates_loop(m, a, s.n, s.time, s.status, s.added, s.base, s.n_base, x,
                 nullptr, k, out, 0);
}

int screen_fit_missing(const module_entries &m, const screen_setup &s,
                       const double *x, const int *cols, int k, bool estimates,
                       double na, const screen_out &out, double *dwork,
                       int *iwork) {
  fit_area a = carve(dwork, s.n, s.n_base);
  std::size_t n = static_cast<std::size_t>(s.n);
  int nb = s.added ? s.n_base : 0;
  int *sub_status = iwork;
  for (int j = 0; j < k; j++) {
    const double *col = x + static_cast<std::size_t>(cols[j]) * n;
    // The subjects where the candidate is observed, in time order.
    std::size_t used = 0;
    int events = 0;
    bool any_event = false;
    long double sum = 0.0L;
    for (std::size_t i = 0; i < n; i++) {
      double v = col[i];
      if (std::isnan(v)) continue;
      sum += v;
      a.cand[used] = v;
      a.sub_time[used] = s.time[i];
      sub_status[used] = s.status[i];
      events += s.status[i];
      any_event = any_event || s.status[i] == 1;
      used++;
    }
    for (int b = 0; b < nb; b++) {
      const double *bc = s.base + static_cast<std::size_t>(b) * n;
      double *dst = a.sub_base + static_cast<std::size_t>(b) * used;
      std::size_t u = 0;
      for (std::size_t i = 0; i < n; i++)
        if (!std::isnan(col[i])) dst[u++] = bc[i];
    }
    out.n_used[j] = static_cast<int>(used);
    out.events[j] = events;
    if (out.freq) out.freq[j] = observed_sum(sum) / (2 * static_cast<double>(used));
    // Fewer than 2 values, or all equal to the first.
    bool constant = true;
    for (std::size_t i = 1; constant && i < used; i++)
      constant = a.cand[i] == a.cand[0];
    if (!any_event) {
      out.reason[j] = reason_no_events;
      continue;
    }
    if (constant) {
      out.reason[j] = reason_constant;
      continue;
    }
    int u = static_cast<int>(used);
    double stat;
    bool aliased;
    if (estimates) {
      estimates_loop(m, a, u, a.sub_time, sub_status, s.added, a.sub_base,
                     nb, a.cand, nullptr, 1, out, j);
      out.reason[j] = reason_none;
      continue;
    } else {
      stat = coxfitc_one(m, a, u, a.sub_time, sub_status, s.added,
                         a.sub_base, nb, a.cand, na);
      if (same_bits(stat, na)) return screen_no_scratch;
      aliased = false;
      if (std::isnan(stat) || std::fabs(stat) <= screen_aliased_stat)
        aliased = aliased_fit(m, a, u, a.sub_time, sub_status, s.added,
                              a.sub_base, nb, a.cand);
      out.stat[j] = stat;
      if (out.aliased) out.aliased[j] = aliased;
    }
    out.reason[j] = reason_none;
    if (aliased) out.reason[j] = reason_aliased;
    else if (std::isnan(stat)) out.reason[j] = reason_failed;
    if (out.reason[j] != reason_none) {
      out.stat[j] = na;
      if (estimates) out.coef[j] = out.se[j] = na;
    }
  }
  return screen_ok;
}

std::size_t screen_scratch_doubles(int n_in, int n_base) {
  std::size_t n = static_cast<std::size_t>(n_in);
  std::size_t q = static_cast<std::size_t>(n_base) + 1;
  return 3 * n * q + 3 * q + q * q + work_doubles(n, q) + n + n * (q - 1) + n;
}

std::size_t screen_scratch_ints(int n) { return static_cast<std::size_t>(n); }

}  // namespace qvhost
