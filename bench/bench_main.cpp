// Timings of the likelihood pass, of one Cox fit through coxfit2_, and of
// the screen coxfitc_ per candidate.
//
// The data are random but fixed by the seed: times rounded to whole units
// (so that many events are tied), about 70% events, standard normal
// covariates. The row-pointer arrays that a fit takes from the transient
// allocator are released after every call, as R releases them when each .C
// call returns.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "../src/coxfit/coxfit_internal.h"
#include "quolvin64.h"
#include "test_alloc.h"

namespace {

struct Observations {
  int n;
  std::vector<double> times;
  std::vector<int> status;
};

Observations make_observations(int n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::exponential_distribution<double> wait(0.05);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Observations s{n, std::vector<double>(n), std::vector<int>(n)};
  for (int i = 0; i < n; i++) s.times[i] = std::round(wait(rng));
  std::sort(s.times.begin(), s.times.end());
  for (int i = 0; i < n; i++) s.status[i] = unit(rng) < 0.7 ? 1 : 0;
  return s;
}

std::vector<double> make_normal(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> v(count);
  for (double &x : v) x = z(rng);
  return v;
}

const double kConvEps = 1e-9f;
const double kCholTol = 1.818989e-12f;

// One likelihood pass at a fixed, non-zero coefficient vector, as the fit
// runs it once per iteration.
void BM_LikelihoodPass(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const int p = static_cast<int>(state.range(1));
  const Observations s = make_observations(n, 11);
  std::vector<double> x = make_normal(static_cast<std::size_t>(n) * p, 12);
  std::vector<double> offsets(n, 0.0), weights(n, 1.0);
  std::vector<int> strata(n, 0);
  std::vector<double> tie_count(n), tie_weight(n);
  std::vector<double> risk_x(p), death_x(p), score(p), beta(p);
  std::vector<double> info(static_cast<std::size_t>(p) * p),
      risk_xx(static_cast<std::size_t>(p) * p),
      death_xx(static_cast<std::size_t>(p) * p);
  for (int j = 0; j < p; j++) beta[j] = 0.1 * (j + 1) / p;

  quolvin::scan_tie_groups(n, s.times.data(), s.status.data(), weights.data(),
                           strata.data(), tie_count.data(), tie_weight.data());
  strata[n - 1] = 1;
  for (int j = 0; j < p; j++) {
    double sum = 0.0;
    for (int i = 0; i < n; i++) sum += x[j * static_cast<std::size_t>(n) + i];
    for (int i = 0; i < n; i++) x[j * static_cast<std::size_t>(n) + i] -= sum / n;
  }
  const quolvin::pass_data pass = {
      n,              p,
      dmatrix(x.data(), n, p),
      offsets.data(), weights.data(),
      s.status.data(), strata.data(),
      tie_count.data(), tie_weight.data(),
      1.0,            risk_x.data(),
      dmatrix(risk_xx.data(), p, p),
      death_x.data(), dmatrix(death_xx.data(), p, p),
      score.data(),   dmatrix(info.data(), p, p)};

  for (auto _ : state) {
    double ll = quolvin::likelihood_pass(pass, beta.data());
    benchmark::DoNotOptimize(ll);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);  // observations per second
  testalloc::transient_release();
}

// One complete fit from zero coefficients with Efron's ties.
void BM_Coxfit2(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  int p = static_cast<int>(state.range(1));
  Observations s = make_observations(n, 21);
  std::vector<double> x = make_normal(static_cast<std::size_t>(n) * p, 22);
  std::vector<double> offsets(n, 0.0), weights(n, 1.0);
  std::vector<int> strata(n, 0);
  std::vector<double> means(p), beta(p), score(p),
      var(static_cast<std::size_t>(p) * p), loglik(2),
      work(2 * static_cast<std::size_t>(p) * p + 3 * p + 2 * n);
  double conv_eps = kConvEps, chol_tol = kCholTol;
  int flag = 0, iterations = 0;

  for (auto _ : state) {
    // The covariates stay centred from the previous call; centring them
    // again costs the same as the first time.
    int max_iter = 20;
    double score_test = 1.0;
    std::fill(beta.begin(), beta.end(), 0.0);
    coxfit2_(&max_iter, &n, &p, s.times.data(), s.status.data(), x.data(),
             offsets.data(), weights.data(), strata.data(), means.data(),
             beta.data(), score.data(), var.data(), loglik.data(), &flag,
             work.data(), &conv_eps, &chol_tol, &score_test);
    benchmark::DoNotOptimize(loglik.data());
    iterations = max_iter;
    testalloc::transient_release();
  }
  state.counters["fit_iterations"] = iterations;
  state.counters["flag"] = flag;
}

// One screen of 100 candidates; the counter is the time per candidate.
void BM_ScreenPerCandidate(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  int n_base = static_cast<int>(state.range(1));
  int mode = static_cast<int>(state.range(2));
  int n_cand = 100;
  Observations s = make_observations(n, 31);
  std::vector<double> cand = make_normal(static_cast<std::size_t>(n) * n_cand, 32);
  std::vector<double> base =
      make_normal(static_cast<std::size_t>(n) * std::max(n_base, 1), 33);
  const int q = n_base + 1;
  std::vector<double> work(2 * q * q + 3 * q + 2 * n), lr(n_cand);

  for (auto _ : state) {
    coxfitc_(&n, &n_cand, &n_base, s.times.data(), s.status.data(),
             cand.data(), base.data(), &mode, work.data(), lr.data());
    benchmark::DoNotOptimize(lr.data());
    testalloc::transient_release();
  }
  state.counters["per_candidate"] = benchmark::Counter(
      n_cand, benchmark::Counter::kIsIterationInvariantRate |
                  benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_LikelihoodPass)
    ->ArgsProduct({{1000, 10000}, {1, 5, 20}})
    ->ArgNames({"n_obs", "n_var"});
BENCHMARK(BM_Coxfit2)
    ->ArgsProduct({{1000, 10000}, {1, 5, 20}})
    ->ArgNames({"n_obs", "n_var"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScreenPerCandidate)
    ->Args({1000, 0, 1})
    ->Args({1000, 2, 0})
    ->Args({1000, 5, 0})
    ->Args({10000, 0, 1})
    ->Args({10000, 2, 0})
    ->ArgNames({"n_obs", "n_base", "mode"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
