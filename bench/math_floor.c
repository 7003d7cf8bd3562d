/* Timing loops for the exp and log calls that a screen cannot avoid: each
 * call writes its result to an array, so none can be dropped. Loaded by
 * bench/screen.R next to the two modules being compared. */
#include <math.h>

void floor_exp(double *in, int *n, int *reps, double *out) {
  for (int r = 0; r < *reps; r++)
    for (int i = 0; i < *n; i++) out[i] = exp(in[i]);
}

void floor_log(double *in, int *n, int *reps, double *out) {
  for (int r = 0; r < *reps; r++)
    for (int i = 0; i < *n; i++) out[i] = log(in[i]);
}
