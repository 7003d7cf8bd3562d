// The lookups of exp_memo (exp_memo.h), a block of arguments at a time.
#include "exp_memo.h"

#include <cstdint>
#include <cstring>

#if QUOLVIN_X86_DISPATCH
#include <immintrin.h>
#endif

namespace quolvin {
namespace {

// One argument: the all-ones masks of the slots that hold its bits select
// the slot's value over the one chosen so far, from slot 0 up.
inline bool lookup_one(const double *eta, double *out, unsigned char *miss,
                       int j, const std::uint64_t *key,
                       const std::uint64_t *value) {
  std::uint64_t u;
  // Comparing bits rather than doubles keeps -0.0 and +0.0 apart and lets a NaN match a key with
  // the same bits.
  std::memcpy(&u, eta + j, sizeof u);
  std::uint64_t r = value[0];
  // The unsigned subtraction wraps: a match gives 0 - 1, all ones, and a mismatch gives 0.
  std::uint64_t found = 0 - static_cast<std::uint64_t>(u == key[0]);
  for (int k = 1; k < 4; k++) {
    const std::uint64_t m = 0 - static_cast<std::uint64_t>(u == key[k]);
    // Slots may hold equal keys, since exp_block first fills all four with one pair; the highest
    // match wins.
    r = (r & ~m) | (value[k] & m);
    found |= m;
  }
  std::memcpy(out + j, &r, sizeof r);
  miss[j] = static_cast<unsigned char>(~found & 1u);
  return found == 0;
}

__attribute__((noinline)) bool lookup_plain(const double *eta, double *out,
                                            unsigned char *miss, int len,
                                            const std::uint64_t *key,
                                            const std::uint64_t *value) {
  bool any = false;
  // The |= does not short-circuit, so out and miss are written for every j even after a first
  // miss.
  for (int j = 0; j < len; j++) any |= lookup_one(eta, out, miss, j, key, value);
  return any;
}

#if QUOLVIN_X86_DISPATCH
// Four arguments at a time, the same selection on 256-bit vectors.
__attribute__((noinline, target("avx2"))) bool lookup_avx2(
    const double *eta, double *out, unsigned char *miss, int len,
    const std::uint64_t *key, const std::uint64_t *value) {
  __m256i k[4], v[4];
  for (int s = 0; s < 4; s++) {
    k[s] = _mm256_set1_epi64x(static_cast<long long>(key[s]));
    v[s] = _mm256_set1_epi64x(static_cast<long long>(value[s]));
  }
  __m256i none_any = _mm256_setzero_si256();
  int j = 0;
  // With len = 10 the vectors start at 0 and 4, j stops at 8, and the scalar loop below takes 8
  // and 9.
  for (; j + 4 <= len; j += 4) {
    const __m256i u =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(eta + j));
    __m256i r = v[0];
    __m256i found = _mm256_cmpeq_epi64(u, k[0]);
    for (int s = 1; s < 4; s++) {
      const __m256i m = _mm256_cmpeq_epi64(u, k[s]);
      // The blend picks byte by byte on each mask byte's top bit; a compare mask is uniform across
      // its 64 bits, so whole values move.
      r = _mm256_blendv_epi8(r, v[s], m);
      found = _mm256_or_si256(found, m);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + j), r);
    // One sign bit per lane, lane 0 lowest: hits in lanes 0 and 2 give f = 5 and miss flags 0, 1,
    // 0, 1.
    const int f = _mm256_movemask_pd(_mm256_castsi256_pd(found));
    for (int l = 0; l < 4; l++)
      miss[j + l] = static_cast<unsigned char>(((f >> l) & 1) ^ 1);
    none_any = _mm256_or_si256(none_any, _mm256_xor_si256(
                                             found, _mm256_set1_epi64x(-1)));
  }
  // testz gives 1 only when no lane of any vector missed, hence the negation.
  bool any = !_mm256_testz_si256(none_any, none_any);
  for (; j < len; j++) any |= lookup_one(eta, out, miss, j, key, value);
  return any;
}
#endif

}  // namespace

bool memo_lookup(const double *eta, double *out, unsigned char *miss, int len,
                 const std::uint64_t *key, const double *value,
                 vector_unit unit) {
  std::uint64_t v[4];
  // Reads exactly four doubles, as bits, so that the masks can select them as integers.
  std::memcpy(v, value, sizeof v);
#if QUOLVIN_X86_DISPATCH
  if (unit == vector_unit::avx2)
    return lookup_avx2(eta, out, miss, len, key, v);
#endif
  return lookup_plain(eta, out, miss, len, key, v);
}

}  // namespace quolvin
