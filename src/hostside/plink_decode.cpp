/*
 * Expands packed 2-bit codes to doubles by table lookup, either picking samples through rows or
 * unpacking whole bytes in file order.
 */
#include "plink_decode.h"

namespace qvhost {

void plink_decode(const unsigned char *bytes, std::size_t block,
                  std::size_t k, std::size_t n_samples, const int *rows,
                  std::size_t n_out, double na, double *out) {
  const double dosage[4] = {2.0, na, 1.0, 0.0};
  for (std::size_t j = 0; j < k; j++) {
    const unsigned char *b = bytes + j * block;
    double *dst = out + j * n_out;
    if (rows) {
      for (std::size_t i = 0; i < n_out; i++) {
        std::size_t s = static_cast<std::size_t>(rows[i]);
        // Sample 6, for example, is read from byte 1, shifted right by 4 bits.
        dst[i] = dosage[(b[s >> 2] >> ((s & 3) << 1)) & 3];
      }
      continue;
    }
    // Whole bytes of four samples, then the samples of the last byte.
    std::size_t whole = n_samples >> 2;
    for (std::size_t c = 0; c < whole; c++) {
      unsigned v = b[c];
      dst[4 * c] = dosage[v & 3];
      dst[4 * c + 1] = dosage[(v >> 2) & 3];
      dst[4 * c + 2] = dosage[(v >> 4) & 3];
      dst[4 * c + 3] = dosage[(v >> 6) & 3];
    }
    // With 10 samples, whole is 2 and this loop decodes samples 8 and 9, leaving the last byte's
    // padding bits unread.
    for (std::size_t s = whole << 2; s < n_samples; s++)
      dst[s] = dosage[(b[s >> 2] >> ((s & 3) << 1)) & 3];
  }
}

}  // namespace qvhost
