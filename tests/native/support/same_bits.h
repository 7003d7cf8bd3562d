// Bit patterns for comparing results that must agree to the bit.
//
//   testbits::bits(v)   the bits of v, with every NaN read as one NaN
//
// Which NaN an operation returns when two NaNs meet, or when it makes a new
// one, depends on the order of the operands of the machine instruction,
// which the compiler is free to swap for addition and multiplication; the
// arithmetic fixes only that the result is NaN.
#ifndef QUOLVIN_TEST_SAME_BITS_H
#define QUOLVIN_TEST_SAME_BITS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testbits {

inline std::uint64_t bits(double v) {
  if (std::isnan(v)) return 0x7ff8000000000000u;
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

inline std::vector<std::uint64_t> bits(const std::vector<double> &v) {
  std::vector<std::uint64_t> out;
  out.reserve(v.size());
  for (double x : v) out.push_back(bits(x));
  return out;
}

}  // namespace testbits

#endif
