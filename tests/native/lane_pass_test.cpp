// Four candidates in one sweep against the general likelihood pass, lane
// by lane, bit for bit (a NaN matches any NaN): the log likelihood (where
// the lane forms it), the score and the information, on both vector units,
// with and without the hint that lets a lane reuse exp results. The table
// holds lanes whose candidates and coefficients differ in kind: continuous,
// 0/1/2, binary, constant, a huge value whose risk overflows, zeros of
// both signs; coefficients 0, -0, ordinary, overflowing and NaN; tie
// groups of every size up to one larger than the sweep collects at a time,
// and lengths that are not whole blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "coxfit/coxfit_internal.h"
#include "fit_fixture.h"
#include "same_bits.h"

namespace {

using Vec = std::vector<double>;
using testbits::bits;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kLanes = quolvin::lane_count;

// The screen's observations: one stratum, sorted times, and the tie
// groups scanned with unit weights.
struct Observations {
  std::string name;
  int n;
  Vec times;
  std::vector<int> status;
  Vec tie_count, tie_weight;
};

Observations observations(std::string name, Vec times, std::vector<int> status) {
  Observations o{std::move(name), static_cast<int>(times.size()),
                 std::move(times), std::move(status), {}, {}};
  std::vector<int> strata(o.n, 0);
  Vec weights(o.n, 1.0);
  o.tie_count.assign(o.n, kNaN);
  o.tie_weight.assign(o.n, kNaN);
  quolvin::scan_tie_groups(o.n, o.times.data(), o.status.data(),
                           weights.data(), strata.data(), o.tie_count.data(),
                           o.tie_weight.data());
  return o;
}

// n observations, about 70% events; times in steps of 0 or 1 (ties), or
// distinct; with `run` > 0 a group of `run` tied events in the middle.
Observations random_obs(std::string name, unsigned seed, int n, bool ties,
                        int run = 0) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Vec times(n);
  std::vector<int> status(n);
  double t = 0;
  for (int i = 0; i < n; i++) {
    const bool in_run = i >= n / 2 && i < n / 2 + run;
    if (!in_run || i == n / 2) t += ties ? std::floor(unit(gen) * 2.0) : 0.5 + unit(gen);
    times[i] = t;
    status[i] = in_run || unit(gen) < 0.7 ? 1 : 0;
  }
  return observations(std::move(name), times, status);
}

std::vector<Observations> observation_cases() {
  std::vector<Observations> cases = {
      random_obs("TiesLong", 301u, 700, true),
      random_obs("NoTies", 302u, 257, false),
      // 300 tied events: more terms than the sweep holds at a time.
      random_obs("GroupOfThreeHundred", 303u, 650, true, 300),
      random_obs("OneBlockAndTwo", 304u, 130, true),
      observations("Single", {2.0}, {1}),
      observations("NoEvents", {1, 2, 2, 3, 5}, {0, 0, 0, 0, 0}),
  };
  // Tie groups of every size from 1 to 12, each with a censored member
  // once in a while.
  Vec times;
  std::vector<int> status;
  for (int size = 1; size <= 12; size++)
    for (int k = 0; k < size; k++) {
      times.push_back(size);
      status.push_back(k % 5 == 4 ? 0 : 1);
    }
  cases.push_back(observations("EverySize", times, status));
  // Status values other than 0 and 1 are not events, but they count in the
  // tie counts and in the sums of the pending events' risks.
  Observations odd = random_obs("OddStatus", 305u, 90, true);
  odd.status[10] = 2;
  odd.status[40] = -1;
  odd.status[89] = 3;
  cases.push_back(observations("OddStatus", odd.times, odd.status));
  return cases;
}

// Candidate columns of n values, not centred.
Vec column(const std::string &kind, int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Vec x(n);
  for (int i = 0; i < n; i++) {
    if (kind == "normal") x[i] = 3.0 + z(gen);
    if (kind == "dosage") x[i] = (unit(gen) < 0.3) + (unit(gen) < 0.3);
    if (kind == "binary") x[i] = unit(gen) < 0.1 ? 1.0 : 0.0;
    if (kind == "constant") x[i] = 2.5;
    if (kind == "zeros") x[i] = i % 2 ? 0.0 : -0.0;
    if (kind == "huge") x[i] = i == n / 3 ? 1e300 : z(gen);
  }
  return x;
}

// The general pass over the centred column at beta: L, U, I.
struct Result {
  double loglik, score, info;
};

Result general(const Observations &o, const Vec &centred, double beta) {
  Vec x = centred, offsets(o.n, 0.0), weights(o.n, 1.0);
  std::vector<int> strata(o.n, 0);
  strata[o.n - 1] = 1;
  double risk_x, death_x, risk_xx, death_xx, score, info;
  double *row_x = x.data(), *row_rxx = &risk_xx, *row_dxx = &death_xx,
         *row_info = &info;
  const quolvin::pass_data p = {o.n,          1,
                                &row_x,       offsets.data(),
                                weights.data(), o.status.data(),
                                strata.data(), o.tie_count.data(),
                                o.tie_weight.data(), 1.0,
                                &risk_x,      &row_rxx,
                                &death_x,     &row_dxx,
                                &score,       &row_info};
  const double loglik = quolvin::likelihood_pass(p, &beta);
  return {loglik, score, info};
}

std::vector<quolvin::vector_unit> units() {
  std::vector<quolvin::vector_unit> u = {quolvin::vector_unit::plain};
  if (quolvin::vector_unit_available(quolvin::vector_unit::avx2))
    u.push_back(quolvin::vector_unit::avx2);
  else
    std::printf("note: no AVX2 here, only the plain path is tested\n");
  return u;
}

struct Lane {
  std::string kind;
  double beta;
};

TEST(LanePass, EachLaneHasTheBitsOfTheGeneralPass) {
  // Sets of four lanes; each lane's candidate and coefficient are its own.
  const std::vector<std::vector<Lane>> sweeps = {
      {{"normal", 0.3}, {"dosage", -0.45}, {"binary", 1.2}, {"constant", 0.7}},
      {{"dosage", 0.0}, {"normal", -0.0}, {"zeros", 2.0}, {"huge", 0.2}},
      {{"normal", 800.0}, {"dosage", -900.0}, {"binary", kNaN}, {"normal", -1e-3}},
      {{"huge", 0.0}, {"binary", -3.0}, {"dosage", 0.05}, {"normal", 0.0}},
  };
  for (const Observations &o : observation_cases())
    for (std::size_t s = 0; s < sweeps.size(); s++) {
      std::vector<Vec> cols;
      quolvin::lane_pass_in in;
      in.n_obs = o.n;
      in.status = o.status.data();
      in.tie_count = o.tie_count.data();
      in.tie_weight = o.tie_weight.data();
      std::vector<Result> want;
      for (int l = 0; l < kLanes; l++)
        cols.push_back(column(sweeps[s][l].kind, o.n, 400u + 7u * l + s));
      for (int l = 0; l < kLanes; l++) {
        double sum = 0.0;
        for (double v : cols[l]) sum += v;
        in.x[l] = cols[l].data();
        in.mean[l] = sum / o.n;
        in.beta[l] = sweeps[s][l].beta;
        Vec centred = cols[l];
        for (double &v : centred) v -= in.mean[l];
        want.push_back(general(o, centred, in.beta[l]));
      }
      for (quolvin::vector_unit unit : units())
        for (int hint = 0; hint < 2; hint++)
          for (unsigned with_loglik : {0xfu, 0x5u}) {
            SCOPED_TRACE(o.name + ", sweep " + std::to_string(s) + ", unit " +
                         std::to_string(static_cast<int>(unit)) + ", hint " +
                         std::to_string(hint) + ", loglik lanes " +
                         std::to_string(with_loglik));
            for (int l = 0; l < kLanes; l++) {
              in.few_values[l] = hint == 1;
              in.loglik[l] = (with_loglik >> l) & 1u;
            }
            quolvin::lane_pass_out out;
            quolvin::lane_pass(in, out, unit);
            for (int l = 0; l < kLanes; l++) {
              SCOPED_TRACE("lane " + std::to_string(l) + " (" +
                           sweeps[s][l].kind + ")");
              if (in.loglik[l]) {
                EXPECT_EQ(bits(out.loglik[l]), bits(want[l].loglik));
              }
              EXPECT_EQ(bits(out.score[l]), bits(want[l].score));
              EXPECT_EQ(bits(out.info[l]), bits(want[l].info));
            }
          }
    }
}

// The table reaches what it is meant to: an overflowing coefficient gives
// a NaN or infinite log likelihood, and a candidate that moves gives a
// non-zero score.
TEST(LanePass, TableCoversOverflowAndOrdinaryLanes) {
  const Observations o = random_obs("TiesLong", 301u, 700, true);
  const Vec x = column("normal", o.n, 411u);
  double sum = 0.0;
  for (double v : x) sum += v;
  Vec centred = x;
  for (double &v : centred) v -= sum / o.n;
  EXPECT_FALSE(std::isfinite(general(o, centred, 800.0).loglik));
  EXPECT_NE(general(o, centred, 0.3).score, 0.0);
}

}  // namespace
