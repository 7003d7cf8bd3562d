// Tie groups of the observation arrays.
#include <cstdint>

#include "coxfit_internal.h"

namespace quolvin {

void scan_tie_groups(int n_obs, const double *times, const int *status,
                     const double *weights, const int *strata,
                     double *tie_count, double *tie_weight) {
  // Running event count and event-weight sum of the group being scanned,
  // accumulated from its highest index down; the start's own term is added
  // last. The count is wide so that odd status values cannot overflow it.
  std::int64_t count = 0;
  double wsum = 0.0;
  for (int i = n_obs - 1; i >= 0; i--) {
    const bool start =
        i == 0 || strata[i - 1] == 1 || !(times[i] == times[i - 1]);
    if (!start) {
      count += status[i];
      wsum += status[i] * weights[i];
      tie_count[i] = 0.0;
      continue;
    }
    count += status[i];
    tie_count[i] = static_cast<double>(count);
    if (tie_count[i] > 0.0)
      tie_weight[i] = (status[i] * weights[i] + wsum) / tie_count[i];
    count = 0;
    wsum = 0.0;
  }
}

}  // namespace quolvin
