/* Per-candidate cost of coxfitc_ against a loop of coxfitx_ fits, for two
 * builds of the library loaded into one process.
 *
 *   harness BEFORE.so AFTER.so [ROUNDS] [N_CAND] [WAY SETTING]
 *
 * Data: 1000 observations, times rounded to whole units (many ties), about
 * 70% events; candidates are dosage-like values 0, 1, 2. Two settings:
 * each candidate alone (coxfitc_ mode 1 against one coxfitx_ fit of one
 * covariate per candidate) and each candidate added to 3 normal base
 * covariates (coxfitc_ mode 0 against the base fit and one coxfitx_ fit of
 * 4 covariates per candidate, the centred base block carried from fit to
 * fit as coxfitc_ carries it). Each round times every build and way once,
 * in an order that rotates from round to round; a figure is the minimum
 * over the rounds. The statistics of all four ways must agree to the bit.
 * Pin the process to one core (taskset -c N).
 *
 * With WAY (0 fits before, 1 screen before, 2 fits after, 3 screen after)
 * and SETTING (0 alone, 1 added), that way runs once and nothing is timed:
 * for instruction counts under valgrind --tool=callgrind. */
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef void (*screen_fn)(int *, int *, int *, double *, int *, double *,
                          double *, int *, double *, double *);
typedef void (*fit_fn)(int *, int *, int *, double *, int *, double *,
                       double *, double *, double *, double *, double *,
                       int *, double *, double *, double *);
typedef void (*release_fn)(void);

struct build {
  screen_fn screen;
  fit_fn fit;
  release_fn release;
};

static struct build load(const char *path) {
  void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    fprintf(stderr, "%s\n", dlerror());
    exit(1);
  }
  struct build b;
  b.screen = (screen_fn)dlsym(h, "coxfitc_");
  b.fit = (fit_fn)dlsym(h, "coxfitx_");
  b.release = (release_fn)dlsym(h, "bench_release");
  if (!b.screen || !b.fit || !b.release) {
    fprintf(stderr, "%s: missing symbols\n", path);
    exit(1);
  }
  return b;
}

static uint64_t rng_state = 20261221u;
static double unif(void) {
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 7;
  rng_state ^= rng_state << 17;
  return (double)(rng_state >> 11) / 9007199254740992.0;
}
static double normal(void) {
  return sqrt(-2.0 * log(1.0 - unif())) * cos(6.283185307179586 * unif());
}
static int cmp(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

static const float conv_eps_f = 1e-9f, chol_tol_f = 1.818989e-12f;

struct data {
  int n, n_cand, n_base;
  double *times, *cand, *base;
  int *status;
};

/* One call of coxfitc_ over every candidate; base is copied first, since
 * the call centres it. */
static void run_screen(const struct build *b, const struct data *d, int mode,
                       double *stats) {
  int n = d->n, nc = d->n_cand, nb = d->n_base;
  const int q = nb + 1;
  double *base = malloc(sizeof(double) * (size_t)(d->n * (nb ? nb : 1)));
  memcpy(base, d->base, sizeof(double) * (size_t)(d->n * nb));
  double *work = malloc(sizeof(double) * (size_t)(2 * q * q + 3 * q + 2 * n));
  b->screen(&n, &nc, &nb, d->times, d->status, d->cand, base, &mode, work,
            stats);
  b->release();
  free(work);
  free(base);
}

/* One coxfitx_ fit per candidate, as a caller that wants each fit's
 * estimates makes them: alone, or after the base fit with the centred base
 * block carried from fit to fit. */
static void run_fits(const struct build *b, const struct data *d, int mode,
                     double *stats) {
  int n = d->n;
  const int nb = mode == 1 ? 0 : d->n_base;
  int p = nb + 1;
  double conv_eps = conv_eps_f, chol_tol = chol_tol_f;
  double *x = malloc(sizeof(double) * (size_t)(n * p));
  double *work = malloc(sizeof(double) * (size_t)(2 * p * p + 3 * p + 2 * n));
  double means[64], beta[64], score[64], var[4096], loglik[2];
  int flag, iter;
  double base_loglik = 0.0;
  if (mode != 1) {
    int nbase = nb;
    memcpy(x, d->base, sizeof(double) * (size_t)(n * nb));
    for (int i = 0; i < nb; i++) beta[i] = 0.0;
    iter = 20;
    b->fit(&iter, &n, &nbase, d->times, d->status, x, means, beta, score, var,
           loglik, &flag, work, &conv_eps, &chol_tol);
    b->release();
    base_loglik = loglik[1];
  }
  for (int c = 0; c < d->n_cand; c++) {
    memcpy(x + (size_t)n * nb, d->cand + (size_t)n * c, sizeof(double) * n);
    for (int i = 0; i < p; i++) beta[i] = 0.0;
    iter = 20;
    b->fit(&iter, &n, &p, d->times, d->status, x, means, beta, score, var,
           loglik, &flag, work, &conv_eps, &chol_tol);
    b->release();
    stats[c] = 2.0 * (loglik[1] - (mode == 1 ? loglik[0] : base_loglik));
  }
  free(work);
  free(x);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: harness BEFORE.so AFTER.so [ROUNDS] [N_CAND]\n");
    return 2;
  }
  struct build builds[2] = {load(argv[1]), load(argv[2])};
  const int rounds = argc > 3 ? atoi(argv[3]) : 15;
  struct data d;
  d.n = 1000;
  d.n_cand = argc > 4 ? atoi(argv[4]) : 500;
  d.n_base = 3;
  d.times = malloc(sizeof(double) * d.n);
  d.status = malloc(sizeof(int) * d.n);
  d.cand = malloc(sizeof(double) * (size_t)d.n * d.n_cand);
  d.base = malloc(sizeof(double) * (size_t)d.n * d.n_base);
  for (int i = 0; i < d.n; i++) d.times[i] = round(-20.0 * log(1.0 - unif()));
  qsort(d.times, d.n, sizeof(double), cmp);
  for (int i = 0; i < d.n; i++) d.status[i] = unif() < 0.7;
  for (size_t i = 0; i < (size_t)d.n * d.n_base; i++) d.base[i] = normal();
  for (size_t i = 0; i < (size_t)d.n * d.n_cand; i++) {
    const double f = 0.1 + 0.4 * (double)(i / d.n) / d.n_cand;
    d.cand[i] = (unif() < f) + (unif() < f);
  }

  double *stats = malloc(sizeof(double) * 4 * d.n_cand);
  const int modes[2] = {1, 0};
  if (argc > 6) {
    const int k = atoi(argv[5]), s = atoi(argv[6]);
    if (k % 2)
      run_screen(&builds[k / 2], &d, modes[s], stats);
    else
      run_fits(&builds[k / 2], &d, modes[s], stats);
    return 0;
  }
  const char *label[2] = {"alone", "added to 3"};
  printf("%d observations, %d candidates, %d rounds; microseconds per "
         "candidate, minimum over rounds\n\n",
         d.n, d.n_cand, rounds);
  printf("%-11s %12s %12s %12s %12s %10s %10s %5s\n", "setting",
         "before fits", "before screen", "after fits", "after screen",
         "before f/s", "after f/s", "bits");
  for (int s = 0; s < 2; s++) {
    double best[4] = {1e30, 1e30, 1e30, 1e30};
    for (int r = 0; r < rounds; r++) {
      for (int k0 = 0; k0 < 4; k0++) {
        const int k = (k0 + r) % 4;  /* build k / 2, way k % 2 */
        const double t0 = now();
        if (k % 2)
          run_screen(&builds[k / 2], &d, modes[s], stats + k * d.n_cand);
        else
          run_fits(&builds[k / 2], &d, modes[s], stats + k * d.n_cand);
        const double t = now() - t0;
        if (t < best[k]) best[k] = t;
      }
    }
    int same = 1;
    for (int k = 1; k < 4; k++)
      same &= memcmp(stats, stats + k * d.n_cand,
                     sizeof(double) * d.n_cand) == 0;
    for (int k = 0; k < 4; k++) best[k] *= 1e6 / d.n_cand;
    printf("%-11s %12.2f %12.2f %12.2f %12.2f %10.3f %10.3f %5s\n", label[s],
           best[0], best[1], best[2], best[3], best[0] / best[1],
           best[2] / best[3], same ? "same" : "DIFF");
  }
  printf("\nfits: one coxfitx_ call per candidate; screen: one coxfitc_ call;"
         " f/s = fits / screen\n");
  return 0;
}
