// Score statistics of candidate covariates against a fitted base model, and
// the cumulant sums of their saddlepoint p-values.
//
// The score screen fits the base model once; everything that depends on it
// alone (the martingale residuals, the cumulative hazards, the per-group
// Efron coefficients, the base block's part of the information) is computed
// by the R side once per screen. These kernels do the per-candidate work,
// which is O(n (p + 2)) for the statistic and O(n) per cumulant sweep, with
// no exp or log per candidate except for points beyond the cumulant grid.
#ifndef QUOLVIN_HOSTSIDE_SCORE_H
#define QUOLVIN_HOSTSIDE_SCORE_H

#include <cstddef>

namespace qvhost {

// What score_chunk reads of the base model, for n subjects sorted by time
// and p base covariates (p may be 0). Every array is the caller's.
//
//   m       n   martingale residuals M_i of the base model (Efron)
//   a       n   r_i Lambda_i = status_i - M_i
//   r       n   the base model's risks exp(Z_i beta)
//   status  n   1 for an event, anything else for censored
//   group   n   at the first (lowest) index of each tie group that holds
//               events, that group's number 0 .. n_groups - 1; -1 elsewhere
//   c0, c1, c2  n_groups  sum_k 1/D_k^2, sum_k f_k/D_k^2, sum_k f_k^2/D_k^2
//               of the group (f_k = k/d, D_k = S0 - f_k E0, k < d)
//   vt      p x n, row-major by subject: vt[i*p + j] = V_ij, the base
//               column j's part of I_gZ (I_gZ = sum_i g_i V_ij)
//   var     p x p  the generalized inverse of the base information I_ZZ
struct score_base {
  std::size_t n = 0, p = 0, n_groups = 0;
  const double *m = nullptr, *a = nullptr, *r = nullptr;
  const int *status = nullptr, *group = nullptr;
  const double *c0 = nullptr, *c1 = nullptr, *c2 = nullptr;
  const double *vt = nullptr, *var = nullptr;
};

// score_chunk: U, I_eff and the weighted sum of squares of k candidates.
//
//   base    in   the base model, as above
//   x       in   column-major n x k candidates, complete, in the subjects'
//                order
//   k       in   number of candidates
//   u       out  k scores U = sum_i (g_i - mean g) M_i
//   info    out  k effective informations
//                I_eff = I_gg - I_gZ var I_Zg, with
//                I_gg = sum_i gc_i^2 a_i
//                       - sum_h [c0 S1_h^2 - 2 c1 S1_h E1_h + c2 E1_h^2],
//                S1_h = sum_{i >= start_h} r_i gc_i, E1_h the same over the
//                group's events, gc the centred candidate
//   ss      out  k sums sum_i gc_i^2 a_i, the scale of I_eff
//   sums    out  k column sums, added upward (not finite for a column
//                that holds a missing or infinite value, whose other
//                results are then meaningless)
//   work    scratch  4 p doubles
//
// Each candidate is centred at its mean (summed upward) first; then one
// sweep from the last subject down accumulates U, the sum of squares, I_gZ
// and the risk-set sums, closing each tie group at its first index.
void score_chunk(const score_base &base, const double *x, std::size_t k,
                 double *u, double *info, double *ss, double *sums,
                 double *work);

// The cumulant generating function K0 of the centred residuals on a grid,
// with its first three derivatives, for the saddlepoint.
//
//   nodes   n_nodes  t_0 = lo, t_j = lo + j h (uniform)
//   k0 .. k3         K0, K0', K0'', K0''' at the nodes
//   mc      n_mc     the centred residuals (for points beyond the grid)
struct cgf_grid {
  double lo = 0, h = 1;
  std::size_t n_nodes = 0;
  const double *k0 = nullptr, *k1 = nullptr, *k2 = nullptr, *k3 = nullptr;
  const double *mc = nullptr;
  std::size_t n_mc = 0;
};

// cgf_exact: K0, K0' and K0'' at one point t, each a sum over mc with the
// weights exp(t mc_j - max_j t mc_j); out[0..2].
void cgf_exact(const double *mc, std::size_t n, double t, double *out);

// cgf_nodes: K0 .. K0''' at n_nodes points t (the grid), into k0 .. k3;
// work is scratch of n doubles.
void cgf_nodes(const double *mc, std::size_t n, const double *t,
               std::size_t n_nodes, double *k0, double *k1, double *k2,
               double *k3, double *work);

// spa_cumulants: K(t) = sum_i c_i K0(t g_i), K'(t) = sum_i c_i g_i
// K0'(t g_i) and K''(t) = sum_i c_i g_i^2 K0''(t g_i) for the n values g
// with their counts c (all 1 when count is null), into out[0..2]: a
// candidate with few distinct values is swept over those alone.
//
// Inside the grid each of K0, K0', K0'' is read by cubic Hermite
// interpolation between its two nodes from its own value and derivative;
// beyond the grid it is computed exactly (cgf_exact). With want_k false,
// out[0] is not computed (and set to 0).
void spa_cumulants(const cgf_grid &grid, const double *g, const double *count,
                   std::size_t n, double t, bool want_k, double *out);

// distinct_values: the distinct values of g[0..n-1] in the order of their
// first appearance, with their counts, when there are at most max_k of
// them; returns their number, or max_k + 1 (values and counts then hold
// nothing of use) as soon as a value beyond max_k appears.
//
//   values, counts  out  max_k doubles each
std::size_t distinct_values(const double *g, std::size_t n, std::size_t max_k,
                            double *values, double *counts);

}  // namespace qvhost

#endif
