// Step halving in coxfit2_ when a Newton step lands where the log partial
// likelihood cannot be evaluated: from a start far from the maximum the
// first step overshoots so far that exp overflows, the risk sums become
// Inf/Inf and the trial log likelihood is NaN. Such a trial point counts as
// worse than a finite accepted one and the step is halved; the fit then
// reaches the same maximum as the fit from 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fit_fixture.h"

namespace {

using fitfix::Data;
using fitfix::Fit;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Eight observations, one covariate, two censored; the maximum is near 0.23.
Data eight() {
  return fitfix::simple({1, 2, 3, 4, 5, 6, 7, 8}, {1, 1, 0, 1, 1, 1, 0, 1},
                        {0.3, -1.2, 0.8, 2.1, -0.4, 1.0, -2.0, 0.5}, 1);
}

class Halving : public fitfix::FitTest {
 protected:
  Fit fit(const Data &d, std::vector<double> start, int limit) {
    Fit f(d, std::move(start), limit, 1.0);
    f.run();
    return f;
  }
};

TEST_F(Halving, NaNTrialAfterFiniteStartIsHalvedAndTheFitConverges) {
  const Data d = eight();
  const std::vector<double> starts = {8.0, 10.0, -5.0, -10.0};
  const Fit from_zero = fit(d, {0.0}, 20);
  ASSERT_EQ(from_zero.flag, 1);
  for (double b0 : starts) {
    SCOPED_TRACE(b0);
    // The first Newton point: finite coefficient, NaN log likelihood.
    const Fit newton = fit(d, {b0}, 1);
    ASSERT_TRUE(std::isfinite(newton.loglik[0]));
    ASSERT_TRUE(std::isnan(newton.loglik[1]));
    ASSERT_TRUE(std::isfinite(newton.beta[0]));

    // The second pass evaluates the halved step, not a step from the NaN
    // point.
    const Fit second = fit(d, {b0}, 2);
    EXPECT_TRUE(same_bits(second.beta[0], (newton.beta[0] + b0) * 0.5));

    // Halving from 10 back to the maximum near 0.23 takes over 20
    // iterations; the limit is not the point here.
    const Fit f = fit(d, {b0}, 60);
    EXPECT_LT(f.max_iter, 60);
    EXPECT_NE(f.flag, 1000);
    EXPECT_NEAR(f.beta[0], from_zero.beta[0], 1e-6);
    EXPECT_NEAR(f.loglik[1], from_zero.loglik[1], 1e-9);
  }
}

}  // namespace
