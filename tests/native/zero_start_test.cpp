// Passes at zero coefficients without exp calls: every pass, told that
// every linear predictor is +0, must leave the same bits as with its exp
// calls; and the fit driver must tell it exactly when the coefficients are
// zeros, the offsets +0 and the centred covariates finite.
//
// The pass tests compare each pass with the flag set against the same pass
// with it clear, over every output and scratch slot. The fit tests compare
// a fit whose offsets are all +0 with the same fit on offsets of -0, which
// never take the shortcut and give the same bits: eta starts at -0 instead
// of +0, so it can end as -0 where the other is +0, or equal from the first
// non-zero product on; exp(-0) = exp(+0) = 1, and eta * weight adds a zero
// to a log likelihood that starts at +0 and so is never -0 (x + y is -0
// only when both are -0). A fit that took the shortcut where it must not
// (an Inf or NaN covariate, a centred value that overflows) would ignore
// the covariate at its first pass and show a finite log likelihood where
// the exp calls give NaN. Non-zero offsets are checked against the closed
// form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "coxfit/coxfit_internal.h"
#include "fit_fixture.h"
#include "same_bits.h"

namespace {

using fitfix::Data;
using fitfix::kNaN;
using testbits::bits;
constexpr double kInf = std::numeric_limits<double>::infinity();

// n observations in `strata` strata of about equal size, times drawn from
// `levels` whole values per stratum (few levels: many ties), about 70%
// events, standard normal covariates, centred; weights by kind:
//   0 all 1;  1 in [0.25, 3);  2 in [0.25, 3) with every 7th 0 and every
//   11th 1e150 (sums of risks near overflow), and one of 1e300.
Data make_data(unsigned seed, int n, int p, int strata, int levels,
               int weights) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  Data d;
  d.n = n;
  d.p = p;
  const int per = (n + strata - 1) / strata;
  for (int start = 0; start < n; start += per) {
    const int size = std::min(per, n - start);
    std::vector<double> t(size);
    for (double &v : t) v = std::floor(unit(gen) * levels);
    std::sort(t.begin(), t.end());
    for (int k = 0; k < size; k++) {
      d.times.push_back(t[k]);
      d.strata.push_back(k == size - 1 ? 1 : 0);
      d.status.push_back(unit(gen) < 0.7 ? 1 : 0);
    }
  }
  for (int i = 0; i < n; i++) {
    double w = 1.0;
    if (weights >= 1) w = 0.25 + 2.75 * unit(gen);
    if (weights == 2 && i % 7 == 3) w = 0.0;
    if (weights == 2 && i % 11 == 5) w = 1e150;
    if (weights == 2 && i == n / 2) w = 1e300;
    d.weights.push_back(w);
  }
  d.offsets.assign(n, 0.0);
  d.x.resize(static_cast<std::size_t>(n) * p);
  for (double &v : d.x) v = normal(gen);
  return fitfix::centred(d);
}

struct DataCase {
  std::string name;
  Data d;
};

std::vector<DataCase> data_cases(int p) {
  return {
      {"ties, strata, weights", make_data(11u + p, 150, p, 3, 12, 1)},
      {"no ties, one stratum", make_data(21u + p, 90, p, 1, 1000000, 0)},
      {"zero and huge weights", make_data(31u + p, 120, p, 2, 8, 2)},
      {"long, many ties", make_data(41u + p, 700, p, 1, 40, 1)},
      {"one observation", make_data(51u + p, 1, p, 1, 3, 1)},
  };
}

// The starting coefficients: all +0, all -0, or signs mixed.
std::vector<double> zeros(int p, int kind) {
  std::vector<double> b(p, kind == 1 ? -0.0 : 0.0);
  if (kind == 2)
    for (int j = 0; j < p; j += 2) b[j] = -0.0;
  return b;
}
const char *const zero_names[] = {"+0", "-0", "mixed zeros"};

// The storage of one pass laid out as the driver lays it, every slot
// starting as NaN, and the bits of everything it holds afterwards.
struct PassRun {
  const Data &d;
  double method;
  std::vector<double> tie_count, tie_weight;
  std::vector<int> strata;
  std::vector<double> x;
  std::vector<double> score, info, risk_x, death_x, risk_xx, death_xx;
  std::vector<double *> x_rows, info_rows, risk_rows, death_rows;

  PassRun(const Data &data, double tie_method)
      : d(data), method(tie_method), strata(data.strata), x(data.x) {
    strata[d.n - 1] = 1;
    tie_count.assign(d.n, kNaN);
    tie_weight.assign(d.n, kNaN);
    quolvin::scan_tie_groups(d.n, d.times.data(), d.status.data(),
                             d.weights.data(), d.strata.data(),
                             tie_count.data(), tie_weight.data());
  }

  static std::vector<double *> rows(std::vector<double> &a, int len,
                                    int count) {
    std::vector<double *> r(std::max(count, 1));
    for (int i = 0; i < count; i++) r[i] = a.data() + std::size_t(i) * len;
    return r;
  }

  quolvin::pass_data view(bool eta_zero) {
    const int n = d.n, p = d.p;
    const std::size_t pp = std::size_t(p) * p;
    for (auto *v : {&info, &risk_xx, &death_xx})
      v->assign(std::max<std::size_t>(pp, 1), kNaN);
    for (auto *v : {&score, &risk_x, &death_x}) v->assign(std::max(p, 1), kNaN);
    x_rows = rows(x, n, p);
    info_rows = rows(info, p, p);
    risk_rows = rows(risk_xx, p, p);
    death_rows = rows(death_xx, p, p);
    quolvin::pass_data pd = {n,
                             p,
                             x_rows.data(),
                             d.offsets.data(),
                             d.weights.data(),
                             d.status.data(),
                             strata.data(),
                             tie_count.data(),
                             tie_weight.data(),
                             method,
                             risk_x.data(),
                             risk_rows.data(),
                             death_x.data(),
                             death_rows.data(),
                             score.data(),
                             info_rows.data()};
    pd.eta_zero = eta_zero;
    return pd;
  }

  std::vector<std::uint64_t> state(double loglik) const {
    std::vector<std::uint64_t> out = {bits(loglik)};
    for (const auto *v : {&score, &info, &risk_x, &death_x, &risk_xx, &death_xx})
      for (double e : *v) out.push_back(bits(e));
    return out;
  }
};

using PassFn = double (*)(const quolvin::pass_data &, const double *);

double one_cov_plain(const quolvin::pass_data &p, const double *b) {
  return quolvin::one_covariate_pass(p, b, nullptr, quolvin::vector_unit::plain);
}
double one_cov_avx2(const quolvin::pass_data &p, const double *b) {
  return quolvin::one_covariate_pass(p, b, nullptr, quolvin::vector_unit::avx2);
}

struct NamedPass {
  std::string name;
  PassFn run;
};

// Every pass that can serve a fit of p covariates on this processor.
std::vector<NamedPass> passes(int p) {
  std::vector<NamedPass> out = {{"general", quolvin::likelihood_pass}};
  if (quolvin::avx2_pass_supported(p))
    out.push_back({"avx2", quolvin::likelihood_pass_avx2});
  if (p == 1) {
    out.push_back({"one covariate, plain", one_cov_plain});
    if (quolvin::vector_unit_available(quolvin::vector_unit::avx2))
      out.push_back({"one covariate, avx2", one_cov_avx2});
  }
  return out;
}

TEST(ZeroStart, EveryPassKeepsItsBitsWithoutTheExpCalls) {
  for (int p : {1, 2, 3, 5, 13})
    for (const DataCase &c : data_cases(p))
      for (double method : {1.0, 0.0})
        for (int z = 0; z < 3; z++) {
          const std::vector<double> beta = zeros(p, z);
          for (const NamedPass &pass : passes(p)) {
            SCOPED_TRACE(pass.name + ", " + c.name + ", p " +
                         std::to_string(p) + ", method " +
                         std::to_string(method) + ", " + zero_names[z]);
            PassRun run(c.d, method);
            const auto with_exp = run.state(pass.run(run.view(false), beta.data()));
            const auto without = run.state(pass.run(run.view(true), beta.data()));
            EXPECT_EQ(without, with_exp);
          }
        }
}

// Every output and every slot of one coxfit2_ call, as bits.
std::vector<std::uint64_t> fit_state(const fitfix::Fit &f) {
  std::vector<std::uint64_t> out = {
      bits(f.loglik[0]), bits(f.loglik[1]), bits(f.score_test),
      static_cast<std::uint64_t>(f.flag),
      static_cast<std::uint64_t>(f.max_iter)};
  for (const auto *v : {&f.beta, &f.means, &f.score, &f.var_matrix,
                        &f.covariates, &f.work})
    for (double e : *v) out.push_back(bits(e));
  for (int s : f.strata) out.push_back(static_cast<std::uint64_t>(s));
  return out;
}

// Non-finite values put into the covariates before centring, by name.
struct Poke {
  std::string name;
  std::vector<double> values;  // at observations 0, 1, ... of the last covariate
};

std::vector<Poke> pokes() {
  return {{"finite", {}},
          {"NaN", {0.5, kNaN}},
          {"+Inf", {kInf}},
          {"-Inf", {0.25, 0.5, -kInf}},
          // Finite, with a finite sum, but the first value minus the mean
          // overflows to Inf (for fewer than about 2600 observations).
          {"centred overflow", {1.797e308, -1.797e308, -1.797e308}}};
}

class ZeroStartFit : public fitfix::FitTest {};

// coxfit2_ on +0 offsets (the shortcut at zero coefficients) against -0
// offsets (the exp calls): all outputs, the centred covariates, the stratum
// flags and the whole work area.
TEST_F(ZeroStartFit, SameBitsAsTheFitWithTheExpCalls) {
  for (int p : {0, 1, 2, 3, 5, 13})
    for (const DataCase &c : data_cases(p))
      for (const Poke &poke : pokes())
        for (double method : {1.0, 0.0})
          for (int z = 0; z < 3; z++) {
            if ((c.d.n < 3 || p == 0) && !poke.values.empty()) continue;
            SCOPED_TRACE(c.name + ", p " + std::to_string(p) + ", " +
                         poke.name + ", method " + std::to_string(method) +
                         ", " + zero_names[z]);
            Data d = c.d;
            // The poked observations are events, so that the exp calls
            // carry their NaN into the log likelihood.
            for (std::size_t i = 0; i < poke.values.size(); i++) {
              d.x[i + std::size_t(p - 1) * d.n] = poke.values[i];
              d.status[i] = 1;
            }
            fitfix::Fit plus(d, zeros(p, z), 20, method);
            Data minus_data = d;
            minus_data.offsets.assign(d.n, -0.0);
            fitfix::Fit minus(minus_data, zeros(p, z), 20, method);
            plus.run();
            minus.run();
            EXPECT_EQ(fit_state(plus), fit_state(minus));
            if (!poke.values.empty()) {
              EXPECT_TRUE(std::isnan(plus.loglik[0]));
            }
            testalloc::transient_release();
          }
}

// Offsets that are not all +0 take the exp calls: the starting log
// likelihood and score match the closed form, which includes the offsets.
TEST_F(ZeroStartFit, OffsetsOtherThanPlusZeroEnterThePassAtZero) {
  for (int p : {1, 3}) {
    Data d = make_data(61u + p, 80, p, 2, 10, 1);
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    struct {
      const char *name;
      std::vector<double> offsets;
    } cases[] = {{"one non-zero offset", std::vector<double>(d.n, 0.0)},
                 {"all non-zero", std::vector<double>(d.n)}};
    cases[0].offsets[40] = 0.75;
    for (double &o : cases[1].offsets) o = u(gen);
    for (auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", p " + std::to_string(p));
      d.offsets = c.offsets;
      const std::vector<double> beta(p, 0.0);
      const fitfix::Reference want = fitfix::closed_form(d, beta, 1.0);
      fitfix::Fit f(d, beta, 0, 1.0);
      f.run();
      EXPECT_TRUE(fitfix::close(f.loglik[0], want.loglik, 1e-13));
      for (int j = 0; j < p; j++)
        EXPECT_TRUE(fitfix::close(f.score[j], want.score[j], 1e-12));
      testalloc::transient_release();
    }
  }
}

}  // namespace
