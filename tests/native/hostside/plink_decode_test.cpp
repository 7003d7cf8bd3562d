// PLINK decoding against blocks encoded by hand: every code at every
// position of a byte, a last byte that is partly padding, and samples picked
// in another order with repeats.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plink_decode.h"

namespace {

constexpr double kNa = -99.0;  // stands for R's NA: the decoder copies it

// Packs codes (0..3) four to a byte, first sample in the low bits.
std::vector<unsigned char> pack(const std::vector<int> &codes, int block) {
  std::vector<unsigned char> out(block, 0);
  for (std::size_t s = 0; s < codes.size(); s++)
    out[s / 4] |= static_cast<unsigned char>(codes[s] << (2 * (s % 4)));
  return out;
}

double dosage(int code) {
  switch (code) {
    case 0: return 2.0;
    case 1: return kNa;
    case 2: return 1.0;
    default: return 0.0;
  }
}

TEST(PlinkDecode, EveryCodeAtEveryPositionAndAPaddedLastByte) {
  // 7 samples: the second byte holds three, and padding bits that are set.
  const int n = 7, block = 2;
  std::vector<std::vector<int>> variants = {
      {0, 1, 2, 3, 3, 2, 1}, {3, 0, 1, 2, 0, 0, 0}, {1, 1, 1, 1, 2, 3, 0}};
  std::vector<unsigned char> bytes;
  for (auto &v : variants) {
    auto b = pack(v, block);
    b[1] |= 0xC0;  // padding: must not be read
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  std::vector<double> out(n * variants.size(), 123.0);
  qvhost::plink_decode(bytes.data(), block, variants.size(), n, nullptr, n,
                       kNa, out.data());
  for (std::size_t j = 0; j < variants.size(); j++)
    for (int s = 0; s < n; s++)
      EXPECT_EQ(out[s + j * n], dosage(variants[j][s])) << j << " " << s;

  // Picked samples, reversed with a repeat, into the same columns.
  std::vector<int> rows = {6, 0, 0, 3, 5};
  std::vector<double> picked(rows.size() * variants.size());
  qvhost::plink_decode(bytes.data(), block, variants.size(), n, rows.data(),
                       rows.size(), kNa, picked.data());
  for (std::size_t j = 0; j < variants.size(); j++)
    for (std::size_t i = 0; i < rows.size(); i++)
      EXPECT_EQ(picked[i + j * rows.size()], dosage(variants[j][rows[i]]));
}

TEST(PlinkDecode, BlocksLongerThanTheirSamplesAndWholeBytes) {
  // 8 samples in blocks of 3 bytes (a block may be longer than needed).
  const int n = 8, block = 3;
  std::vector<int> codes = {3, 3, 2, 0, 1, 0, 2, 3};
  auto bytes = pack(codes, block);
  bytes[2] = 0xFF;
  std::vector<double> out(n);
  qvhost::plink_decode(bytes.data(), block, 1, n, nullptr, n, kNa, out.data());
  for (int s = 0; s < n; s++) EXPECT_EQ(out[s], dosage(codes[s]));
}

}  // namespace
