// Heap scratch arrays of the fitting entries, and the screen's tolerances.
#ifndef QUOLVIN_ENTRIES_SCRATCH_H
#define QUOLVIN_ENTRIES_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace quolvin {

// Heap storage for count elements of size bytes. A request of 0 bytes (a
// count of 0 or less) is made as 1 byte, so no request is for zero bytes. A
// size that does not fit in size_t is not requested at all: the answer is
// null, as for any other failed request. Release with std::free.
inline void *scratch_alloc(std::int64_t count, std::size_t size) {
  if (count <= 0) return std::malloc(1);
  std::size_t bytes;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(count), size, &bytes))
    return nullptr;
  return std::malloc(bytes);
}

// The two tolerances of every screening fit: single-precision literals
// widened to double, kept in read-only data.
constexpr double screen_conv_eps = 1e-9f;       // 9.999999717180685e-10
constexpr double screen_chol_tol = 1.818989e-12f;  // 1.8189889698649875e-12

}  // namespace quolvin

#endif
