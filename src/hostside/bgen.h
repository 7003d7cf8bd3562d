// BGEN genotype files: the header, the sample identifier block, one scan
// of the variant blocks into an index of offsets, and the decoding of the
// genotype probabilities of chosen variants into dosages of the second
// allele for chosen samples.
//
// Layouts 1 and 2 (BGEN 1.1, 1.2 and 1.3), genotype blocks uncompressed,
// zlib-compressed (layouts 1 and 2) or zstd-compressed (layout 2), 1 to 32
// bits per probability. All integers of the file are unsigned
// little-endian.
//
// These routines read through a bgen_reader (a file handle with its size)
// and report every malformed file through a bgen_problem: a code, the
// zero-based variant concerned (or -1) and a message; they never stop the
// process and never read or write out of bounds. They use no R header.
#ifndef QUOLVIN_HOSTSIDE_BGEN_H
#define QUOLVIN_HOSTSIDE_BGEN_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace qvhost {

enum bgen_code : int {
  bgen_ok = 0,
  bgen_io = 1,         // the file could not be read where it should be
  bgen_header = 2,     // bad magic, header length, flags or counts
  bgen_truncated = 3,  // a block runs past the end of the file
  bgen_samples = 4,    // a malformed sample identifier block
  bgen_variant = 5,    // a malformed variant block
  bgen_inflate = 6,    // decompression failed or gave another size
  bgen_bits = 7,       // bits per probability 0 or more than 32
  bgen_probs = 8,      // probabilities that sum to more than 1
  bgen_memory = 9      // storage could not be obtained
};

struct bgen_problem {
  int code = bgen_ok;
  long long variant = -1;  // zero-based variant, or -1 for the header
  std::string message;
};

// An open file and its size in bytes.
struct bgen_reader {
  std::FILE *file = nullptr;
  std::uint64_t size = 0;
};

// Opens 'path' for reading; false (with a problem) when it cannot.
bool bgen_open(const char *path, bgen_reader *r, bgen_problem *p);
void bgen_close(bgen_reader *r);

struct bgen_header_info {
  std::uint32_t offset = 0;      // variant blocks start at offset + 4
  std::uint32_t header_len = 0;  // L_H
  std::uint32_t n_variants = 0;  // M
  std::uint32_t n_samples = 0;   // N
  int compression = 0;           // 0 none, 1 zlib, 2 zstd
  int layout = 0;                // 1 or 2
  bool sample_ids = false;       // a sample identifier block follows
};

// bgen_read_header: reads and checks the header block.
//   r  in   the open file
//   h  out  the header's fields
//   p  out  the problem when false is returned
// Checks: the file holds the header; L_H is at least 20 and fits before
// the first variant block; the magic is "bgen" or four zero bytes; the
// compression is 0, 1 or 2 (2 only with layout 2); the layout is 1 or 2.
bool bgen_read_header(const bgen_reader &r, bgen_header_info *h,
                      bgen_problem *p);

// bgen_read_sample_ids: the sample identifier block, as N strings.
//   r, h  in   the file and its header (h.sample_ids true)
//   ids   out  N identifiers in file order
// Checks that the block lies before the first variant block, that its N
// equals the header's and that every identifier lies within it.
bool bgen_read_sample_ids(const bgen_reader &r, const bgen_header_info &h,
                          std::vector<std::string> *ids, bgen_problem *p);

// Codes of repeated strings (chromosomes, alleles) over their distinct
// values, first seen first.
struct string_codes {
  std::vector<std::string> levels;
  std::unordered_map<std::string, int> code;
  int of(const std::string &s);  // the one-based code of s
};

// The index of the variant blocks, one element per variant.
//   block     file offset of the variant block (its identifying data)
//   geno      file offset of the genotype data (after the alleles)
//   geno_len  bytes of the genotype data
//   pos       position
//   n_alleles number of alleles
//   chr       one-based code of the chromosome in chr_levels
//   a1, a2    one-based codes of the first two alleles in allele_levels
//             (0 for a variant with fewer alleles)
struct bgen_index {
  std::vector<double> block, geno, geno_len;
  std::vector<double> pos;
  std::vector<int> n_alleles, chr, a1, a2;
  string_codes chr_levels, allele_levels;
};

// bgen_scan: one pass over the M variant blocks, reading their identifying
// data and stepping over their genotype data by its stored length.
// Checks that every block lies within the file, that layout 1 blocks name
// the header's N, and that M blocks are present.
bool bgen_scan(const bgen_reader &r, const bgen_header_info &h,
               bgen_index *index, bgen_problem *p);

// bgen_variant_names: the variant ids and rsids of k variant blocks.
//   block    in   k file offsets of the blocks (bgen_index::block)
//   variant  in   k zero-based variant numbers, for the messages
//   id, rsid out  k strings each
// Blocks in file order are read through one buffer.
bool bgen_variant_names(const bgen_reader &r, const bgen_header_info &h,
                        const double *block, const long long *variant,
                        std::size_t k, std::string *id, std::string *rsid,
                        bgen_problem *p);

// Per-variant summaries of the decoded samples, each over the samples
// observed among those decoded: n, the sum of the dosages, the sum of
// their variances (E g^2 - (E g)^2 from the probabilities).
struct bgen_sums {
  double n = 0, dosage = 0, variance = 0;
};

// bgen_decode: dosages of the second allele for k variants.
//
//   r, h       in   the file and its header
//   geno       in   k genotype data offsets (bgen_index::geno)
//   geno_len   in   k genotype data lengths (bgen_index::geno_len)
//   n_alleles  in   k allele counts (bgen_index::n_alleles); a variant of
//                   other than 2 alleles is not read
//   variant    in   k zero-based variant numbers, for the messages
//   k          in   variants
//   rows       in   n_out zero-based sample indices in [0, N) in the order
//                   wanted, or null for all N in file order
//   n_out      in   rows of the result
//   na         in   the double written for a missing value
//   out        out  column-major n_out x k dosages: P(12) + 2 P(22), or
//                   (1 - p1) + (1 - p2) for phased haplotypes, formed from
//                   the stored integers and rounded once; na for samples
//                   flagged missing (layout 1: all three probabilities 0)
//   usable     out  k flags: 1 a biallelic diploid variant, 0 not (its
//                   column is all na)
//   sums       out  k summaries over the decoded samples, or null
//   p          out  the problem when false is returned (the variant named)
//
// Checks each block: it decompresses to the size it states (layout 2) or
// to 6N bytes (layout 1); its N and K agree with the header and the index;
// the bits per probability are 1 to 32; the probability data are long
// enough; the probabilities of every decoded sample sum to at most 1
// (layout 1, where each is rounded separately: to at most 1 + 1.5/32768).
// One decompressor of each kind serves all k blocks of a call, and is
// freed before it returns.
bool bgen_decode(const bgen_reader &r, const bgen_header_info &h,
                 const double *geno, const double *geno_len,
                 const int *n_alleles, const long long *variant,
                 std::size_t k, const int *rows, std::size_t n_out, double na,
                 double *out, int *usable, bgen_sums *sums, bgen_problem *p);

}  // namespace qvhost

#endif
