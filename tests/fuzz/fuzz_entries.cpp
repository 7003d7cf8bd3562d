// Random inputs for the fitting entries and the matrix kit, meant to run
// under AddressSanitizer and UBSan: any out-of-bounds access, use of freed
// storage, leak of a scratch array or undefined operation ends the run with
// the sanitizer's report, and so does a broken invariant of the outputs.
//
// Shapes are valid (array lengths, work-area sizes, n_obs >= 1,
// non-negative n_base); the values are arbitrary: NaN, infinities, huge,
// tiny and denormal doubles among ordinary ones, status values 0, 1, 2 and
// -1, any stratum flags, weights and offsets, iteration limits from -1 up,
// and tolerances of any sign. Times are mostly sorted with ties, sometimes
// arbitrary: the library only compares neighbouring times for equality.
//
// Every input is drawn from its own generator, seeded from the run's seed
// and the input's number, so one failing input can be rerun alone.
//
// Usage: quolvin64_fuzz [--seed N] [--seconds S] [--inputs K] [--only I]
//   --seed     run seed (default: from the clock); printed first
//   --seconds  stop after S seconds (default 60)
//   --inputs   stop after K inputs (default: no limit)
//   --only     run input I of the seed alone
//   --undersize-work  give coxfit2_ a work area n_obs reals short, a
//              fault the run must catch (it shows the sanitizers are live)
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "quolvin64.h"
#include "test_alloc.h"

#if defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define QUOLVIN_HAVE_DEATH_CALLBACK 1
#endif
#endif

namespace {

std::uint64_t g_seed = 0;
std::uint64_t g_input = 0;
const char *g_target = "";
bool g_undersize_work = false;

// What the inputs reached, printed at the end so that a run that only
// exercised early exits shows.
struct Reach {
  unsigned long long fits = 0, converged = 0, finite = 0, screens = 0,
                     screen_stats = 0, kits = 0, full_rank = 0;
} g_reach;

void report_input() {
  std::fprintf(stderr,
               "\nfuzz: failing input %llu (%s) of seed %llu; rerun it with "
               "--seed %llu --only %llu\n",
               static_cast<unsigned long long>(g_input), g_target,
               static_cast<unsigned long long>(g_seed),
               static_cast<unsigned long long>(g_seed),
               static_cast<unsigned long long>(g_input));
}

[[noreturn]] void finding(const char *what) {
  std::fprintf(stderr, "fuzz: %s\n", what);
  report_input();
  std::abort();
}

// Draws the values of one input.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : rng_(seed) {}

  int between(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng_);
  }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  double normal() { return std::normal_distribution<double>(0, 1)(rng_); }

  // An arbitrary double: special values with probability `wild`, else an
  // ordinary one of moderate size.
  double value(double wild) {
    if (!chance(wild)) return normal() * 2.0;
    static const double special[] = {
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        1e-310,
        1e300,
        -1e300,
        709.8,
        -745.2,
        0.0,
        -0.0,
        1e-12,
    };
    const int n = sizeof special / sizeof special[0];
    const int k = between(0, n);
    if (k < n) return special[k];
    // A random bit pattern: any double at all.
    std::uint64_t bits = rng_();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

  std::vector<double> values(std::size_t n, double wild) {
    std::vector<double> v(n);
    for (double &x : v) x = value(wild);
    return v;
  }

  // n times: mostly non-decreasing with ties, sometimes arbitrary.
  std::vector<double> times(int n, double wild) {
    std::vector<double> t(static_cast<std::size_t>(n));
    if (chance(0.15)) {
      for (double &x : t) x = value(0.5);
      return t;
    }
    const int range = between(1, 2 * n + 1);
    double now = chance(0.5) ? 0.0 : value(wild);
    for (double &x : t) {
      if (chance(0.5)) now += between(0, range);
      x = now;
    }
    return t;
  }

  std::vector<int> status(int n) {
    std::vector<int> s(static_cast<std::size_t>(n));
    const double odd = chance(0.5) ? 0.0 : 0.2;
    for (int &x : s) {
      if (chance(odd)) {
        x = chance(0.5) ? 2 : -1;
      } else {
        x = chance(0.6) ? 1 : 0;
      }
    }
    return s;
  }

  std::vector<int> strata(int n) {
    std::vector<int> s(static_cast<std::size_t>(n));
    const double cut = chance(0.5) ? 0.0 : 0.3;
    for (int &x : s) x = chance(cut) ? 1 : (chance(0.1) ? between(-3, 3) : 0);
    return s;
  }

  // The share of special values in one input: from none, which reaches
  // the iterations and convergence, to a third.
  double wildness() {
    static const double w[] = {0.0, 0.003, 0.03, 0.3};
    return w[between(0, 3)];
  }

  int max_iter() { return chance(0.1) ? between(-1, 1) : between(0, 25); }

  double tolerance() {
    static const double t[] = {1e-9, 1e-9, 1e-9, 0.0, -1.0, 2.0, 1e-300,
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()};
    return t[between(0, sizeof t / sizeof t[0] - 1)];
  }

 private:
  std::mt19937_64 rng_;
};

std::size_t work_size(int n_obs, int n_var) {
  const std::size_t p = static_cast<std::size_t>(n_var);
  return 2 * p * p + 3 * p + 2 * static_cast<std::size_t>(n_obs);
}

// What coxfit2_ and coxfitx_ share: the shapes, the arrays of one fit and
// the outputs they write.
struct Fit {
  int n_obs, n_var, limit, max_iter, flag = -12345;
  double wild, conv_eps, chol_tol;
  std::vector<double> times, x, means, beta, score, var, loglik, work;
  std::vector<int> status;

  explicit Fit(Draw &d)
      : n_obs(d.between(1, 40)), n_var(d.between(0, 6)), limit(d.max_iter()),
        max_iter(limit), wild(d.wildness()), conv_eps(d.tolerance()),
        chol_tol(d.tolerance()) {
    times = d.times(n_obs, wild);
    status = d.status(n_obs);
    x = d.values(static_cast<std::size_t>(n_obs) * n_var, wild);
    means.assign(n_var, 0.0);
    score.assign(n_var, 0.0);
    var.assign(static_cast<std::size_t>(n_var) * n_var, 0.0);
    beta.assign(n_var, 0.0);
    if (d.chance(0.3)) beta = d.values(beta.size(), wild);
    loglik.assign(2, 0.0);
    work.assign(work_size(n_obs, n_var), 0.0);
  }

  // The fit result code is a rank code of an n_var matrix, or 1000; the
  // iteration count is written only on convergence and never exceeds the
  // limit.
  void check() const {
    if (flag != 1000 && (flag < -n_var || flag > n_var))
      finding("fit result code outside -n_var..n_var and not 1000");
    if (max_iter != limit && (max_iter < 0 || max_iter > limit))
      finding("iteration count outside 0..limit");
    g_reach.fits++;
    if (max_iter != limit) g_reach.converged++;
    if (std::isfinite(loglik[1])) g_reach.finite++;
  }
};

void fuzz_coxfit2(Draw &d) {
  g_target = "coxfit2_";
  Fit f(d);
  std::vector<double> offsets(static_cast<std::size_t>(f.n_obs), 0.0);
  if (d.chance(0.5)) offsets = d.values(offsets.size(), f.wild);
  std::vector<double> weights(static_cast<std::size_t>(f.n_obs), 1.0);
  if (d.chance(0.5))
    for (double &w : weights) w = d.chance(0.8) ? std::fabs(d.normal()) : d.value(0.5);
  std::vector<int> strata = d.strata(f.n_obs);
  // A fresh, shorter block: shrinking in place would keep the capacity,
  // which the sanitizer does not guard.
  if (g_undersize_work) f.work = std::vector<double>(f.work.size() - f.n_obs);
  double method = d.chance(0.9) ? d.between(0, 1) : d.value(0.5);
  coxfit2_(&f.max_iter, &f.n_obs, &f.n_var, f.times.data(), f.status.data(),
           f.x.data(), offsets.data(), weights.data(), strata.data(),
           f.means.data(), f.beta.data(), f.score.data(), f.var.data(),
           f.loglik.data(), &f.flag, f.work.data(), &f.conv_eps, &f.chol_tol,
           &method);
  f.check();
  if (strata[static_cast<std::size_t>(f.n_obs) - 1] != 1)
    finding("last stratum flag not set to 1");
}

void fuzz_coxfitx(Draw &d) {
  g_target = "coxfitx_";
  Fit f(d);
  coxfitx_(&f.max_iter, &f.n_obs, &f.n_var, f.times.data(), f.status.data(),
           f.x.data(), f.means.data(), f.beta.data(), f.score.data(),
           f.var.data(), f.loglik.data(), &f.flag, f.work.data(), &f.conv_eps,
           &f.chol_tol);
  // The heap does not fail here, so the fit always runs and writes flag.
  f.check();
}

void fuzz_coxfitc(Draw &d) {
  g_target = "coxfitc_";
  int n_obs = d.between(1, 30);
  // Up to nine candidates: the candidates-alone screen fits most of them
  // four to a sweep, and then checks each against its own fit below.
  int n_cand = d.between(-1, d.chance(0.5) ? 5 : 9);
  int n_base = d.between(0, 4);
  int mode = d.chance(0.5) ? 1 : d.between(-1, 2);
  const double wild = d.wildness();
  std::vector<double> times = d.times(n_obs, wild);
  std::vector<int> status = d.status(n_obs);
  const std::size_t cands = n_cand > 0 ? static_cast<std::size_t>(n_cand) : 0;
  std::vector<double> candidates = d.values(static_cast<std::size_t>(n_obs) * cands, wild);
  std::vector<double> base = d.values(static_cast<std::size_t>(n_obs) * n_base, wild);
  std::vector<double> work(mode == 1 ? 5 + 2 * static_cast<std::size_t>(n_obs)
                                     : work_size(n_obs, n_base + 1));
  std::vector<double> lr(cands);
  const std::vector<double> candidates_in = candidates;
  coxfitc_(&n_obs, &n_cand, &n_base, times.data(), status.data(),
           candidates.data(), base.data(), &mode, work.data(), lr.data());
  if (!candidates.empty() &&
      std::memcmp(candidates.data(), candidates_in.data(),
                  candidates.size() * sizeof(double)) != 0)
    finding("coxfitc_ wrote into its candidates");
  g_reach.screens++;
  for (double v : lr)
    if (std::isfinite(v) && v > 0.0) g_reach.screen_stats++;

  // Candidates alone: each statistic must have the bits (NaN as NaN) of
  // the candidate fitted by itself through coxfitx_ with the screen's
  // limit and tolerances.
  if (mode != 1) return;
  for (std::size_t c = 0; c < cands; c++) {
    int max_iter = 20, one = 1, flag = 0;
    std::vector<double> x(candidates_in.begin() + c * n_obs,
                          candidates_in.begin() + (c + 1) * n_obs);
    std::vector<double> means(1), beta(1, 0.0), score(1), var(1),
        loglik(2, std::numeric_limits<double>::quiet_NaN()),
        fit_work(5 + 2 * static_cast<std::size_t>(n_obs));
    double conv_eps = 1e-9f, chol_tol = 1.818989e-12f;
    coxfitx_(&max_iter, &n_obs, &one, times.data(), status.data(), x.data(),
             means.data(), beta.data(), score.data(), var.data(),
             loglik.data(), &flag, fit_work.data(), &conv_eps, &chol_tol);
    const double alone = 2.0 * (loglik[1] - loglik[0]);
    std::uint64_t a, b;
    std::memcpy(&a, &alone, sizeof a);
    std::memcpy(&b, &lr[c], sizeof b);
    if (!(std::isnan(alone) && std::isnan(lr[c])) && a != b)
      finding("coxfitc_ mode 1: a statistic differs from its own fit's");
  }
}

void fuzz_matrix_kit(Draw &d) {
  g_target = "matrix kit";
  const int n = d.between(0, 7);
  const int row_len = n + d.between(0, 2);
  const double wild = d.wildness();
  // Rows of row_len doubles, the last one only n long.
  std::vector<double> a = d.values(n > 0 ? static_cast<std::size_t>(n - 1) * row_len + n : 0, wild);
  if (d.chance(0.5)) {
    // Often a positive semi-definite matrix: a Gram matrix, possibly of
    // dependent columns.
    const int k = d.between(0, n);
    std::vector<double> g = d.values(static_cast<std::size_t>(n) * k, wild / 4);
    for (int i = 0; i < n; i++)
      for (int j = i; j < n; j++) {
        double s = 0.0;
        for (int c = 0; c < k; c++) s = s + g[i * k + c] * g[j * k + c];
        a[static_cast<std::size_t>(i) * row_len + j] = s;
      }
  }
  std::vector<double> y = d.values(static_cast<std::size_t>(n), wild);
  double *data = a.empty() ? nullptr : a.data();
  double dummy = 0.0;
  rowmat rows = dmatrix(data ? data : &dummy, row_len, n);
  const int code = cholesky2(rows, n, d.tolerance());
  if (code < -n || code > n) finding("rank code outside -n..n");
  g_reach.kits++;
  if (n > 0 && code == n) g_reach.full_rank++;
  const std::vector<double> factor = a;
  chsolve2(rows, n, y.empty() ? nullptr : y.data());
  if (!a.empty() &&
      std::memcmp(factor.data(), a.data(), a.size() * sizeof(double)) != 0)
    finding("chsolve2 changed the factor");
  chinv2(rows, n);
  // Row-pointer arrays of no rows: asked for, never read.
  if (d.chance(0.1)) (void)dmatrix(&dummy, d.between(-3, 3), d.between(-2, 0));
}

bool parse_u64(const char *s, std::uint64_t *v) {
  char *end = nullptr;
  const unsigned long long x = std::strtoull(s, &end, 10);
  if (!s[0] || *end) return false;
  *v = x;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  g_seed = static_cast<std::uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count());
  std::uint64_t seconds = 60, inputs = 0, only = 0;
  bool single = false;
  for (int i = 1; i < argc; i++) {
    std::uint64_t *dest = nullptr;
    const std::string a = argv[i];
    if (a == "--undersize-work") {
      g_undersize_work = true;
      continue;
    }
    if (a == "--seed") dest = &g_seed;
    else if (a == "--seconds") dest = &seconds;
    else if (a == "--inputs") dest = &inputs;
    else if (a == "--only") { dest = &only; single = true; }
    if (!dest || i + 1 >= argc || !parse_u64(argv[++i], dest)) {
      std::fprintf(stderr,
                   "usage: %s [--seed N] [--seconds S] [--inputs K] [--only I]"
                   " [--undersize-work]\n",
                   argv[0]);
      return 2;
    }
  }
#ifdef QUOLVIN_HAVE_DEATH_CALLBACK
  __sanitizer_set_death_callback(report_input);
#endif
  std::printf("fuzz: seed %llu\n", static_cast<unsigned long long>(g_seed));
  std::fflush(stdout);

  const auto start = std::chrono::steady_clock::now();
  std::uint64_t done = 0;
  for (g_input = single ? only : 0;; g_input++) {
    if (single && g_input != only) break;
    if (!single) {
      if (inputs && done >= inputs) break;
      const auto spent = std::chrono::steady_clock::now() - start;
      if (spent >= std::chrono::seconds(seconds)) break;
    }
    // One generator per input, from the seed and the input's number.
    std::seed_seq seq{static_cast<std::uint32_t>(g_seed),
                      static_cast<std::uint32_t>(g_seed >> 32),
                      static_cast<std::uint32_t>(g_input),
                      static_cast<std::uint32_t>(g_input >> 32)};
    std::mt19937_64 seeder(seq);
    Draw d(seeder());
    switch (d.between(0, 3)) {
      case 0: fuzz_coxfit2(d); break;
      case 1: fuzz_coxfitx(d); break;
      case 2: fuzz_coxfitc(d); break;
      default: fuzz_matrix_kit(d); break;
    }
    testalloc::transient_release();
    done++;
  }
  std::printf("fuzz: %llu inputs, no finding\n", static_cast<unsigned long long>(done));
  std::printf("fuzz: %llu fits (%llu converged, %llu with a finite log likelihood), "
              "%llu screens (%llu positive statistics), %llu factorizations "
              "(%llu of full rank)\n",
              g_reach.fits, g_reach.converged, g_reach.finite, g_reach.screens,
              g_reach.screen_stats, g_reach.kits, g_reach.full_rank);
  return 0;
}
