// exp with its results kept for the last few distinct arguments of a pass.
//
// exp is a function of the bits of its argument: an argument with the bits
// of one already seen gives the result already computed, bit for bit. A
// candidate that takes a few values (a 0/1/2 dosage, a binary indicator)
// has as many distinct linear predictors in a pass of one covariate, so
// its pass needs as many exp calls instead of one per observation.
//
// The memo keeps `size` pairs (argument bits, result) and replaces them in
// turn. A lookup that misses calls exp; after more than `max_misses`
// misses in one pass the argument is taken to be continuous and the memo
// turns itself off, so that such a pass pays for at most a few compares.
// With at most `size` distinct arguments a pass never misses more than
// `size` times, and the memo stays on.
#ifndef QUOLVIN_COXFIT_EXP_MEMO_H
#define QUOLVIN_COXFIT_EXP_MEMO_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "coxfit_internal.h"

namespace quolvin {

// out[j] = the value of the last of the four slots whose key holds the bits
// of eta[j], or value[0] when none does, and miss[j] = 1 when none does,
// for j < len; returns whether any did not. Runs on the widest vector unit
// the processor has; plain loads, compares and selects of bits, no
// arithmetic. unit must be available (vector_unit_available).
bool memo_lookup(const double *eta, double *out, unsigned char *miss, int len,
                 const std::uint64_t *key, const double *value,
                 vector_unit unit);

struct exp_memo {
  static constexpr int size = 4;
  static constexpr int max_misses = 8;

  std::uint64_t key[size];
  double value[size];
  int next = 0;
  int misses = 0;
  bool on = true;

  // out[j] = exp(eta[j]) for j < len (len at most block), from the memo
  // where it holds the argument's bits; the lookups run on unit.
  static constexpr int block = 128;
  void exp_block(const double *eta, double *out, int len, vector_unit unit) {
    if (!on) {
      for (int j = 0; j < len; j++) out[j] = std::exp(eta[j]);
      return;
    }
    // First the lookups against the pairs held at the start of the block,
    // without branches, so that they run side by side; then, in order,
    // the arguments that missed, each looked up again (an earlier miss of
    // the block may have brought its pair) and otherwise computed.
    if (misses == 0) {
      // An empty memo: every slot takes the first pair, so that each slot
      // holds a pair from then on and the lookups need no count.
      std::uint64_t u;
      std::memcpy(&u, &eta[0], sizeof u);
      const double r = std::exp(eta[0]);
      for (int k = 0; k < size; k++) {
        key[k] = u;
        value[k] = r;
      }
      next = 1;
      misses = 1;
    }
    unsigned char miss[block];
    const bool any = memo_lookup(eta, out, miss, len, key, value, unit);
    if (!any) return;
    for (int j = 0; j < len; j++) {
      if (!miss[j]) continue;
      if (!on) {
        out[j] = std::exp(eta[j]);
        continue;
      }
      std::uint64_t u;
      std::memcpy(&u, &eta[j], sizeof u);
      int k = 0;
      while (k < size && key[k] != u) k++;
      if (k < size) {
        out[j] = value[k];
        continue;
      }
      const double r = std::exp(eta[j]);
      out[j] = r;
      key[next] = u;
      value[next] = r;
      next = (next + 1) % size;
      if (++misses > max_misses) on = false;
    }
  }
};

}  // namespace quolvin

#endif
