// PLINK .bed decoding: variant-major blocks of 2-bit genotype codes into
// dosage columns of the first allele (A1).
#ifndef QUOLVIN_HOSTSIDE_PLINK_DECODE_H
#define QUOLVIN_HOSTSIDE_PLINK_DECODE_H

#include <cstddef>

namespace qvhost {

// plink_decode: out[i + j*n_out] = dosage of sample rows[i] (or i when rows
// is null) in variant block j.
//
//   bytes      in   k blocks of 'block' bytes, one per variant; sample s is
//                   in byte s / 4 of its block, at bits 2 (s % 4) and up
//   block      in   bytes per variant block, at least (n_samples + 3) / 4
//   k          in   variant blocks
//   n_samples  in   samples per block
//   rows       in   n_out zero-based sample indices in [0, n_samples), in
//                   the order wanted; null for all samples in file order
//                   (n_out is then n_samples)
//   n_out      in   rows of the result
//   na         in   the double written for a missing call
//   out        out  column-major n_out x k dosages
//
// Codes: 00 homozygous A1 (2), 01 missing (na), 10 heterozygous (1), 11
// homozygous A2 (0). The caller guarantees the sizes and index ranges.
void plink_decode(const unsigned char *bytes, std::size_t block,
                  std::size_t k, std::size_t n_samples, const int *rows,
                  std::size_t n_out, double na, double *out);

}  // namespace qvhost

#endif
