// The BGEN reader on files built here byte by byte: a layout 2 file read
// back exactly (bit widths that cross byte boundaries, missing samples, a
// triallelic variant left unread), and every truncation and many random
// corruptions of it met with a reported problem, never a read out of
// bounds (the sanitizer build runs these).
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bgen.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Little-endian, low byte first, the order used for the integers in the file: put(b, 260, 2)
// appends 4, 1. Bytes of v above size are dropped.
void put(Bytes &b, std::uint64_t v, int size) {
  for (int i = 0; i < size; i++) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The length goes first, in size bytes, and no terminator follows: "rs0" with size 2 becomes 3, 0,
// 'r', 's', '0'.
void put_string(Bytes &b, const std::string &s, int size) {
  put(b, s.size(), size);
  b.insert(b.end(), s.begin(), s.end());
}

// B-bit values packed least significant bit first.
Bytes pack(const std::vector<std::uint64_t> &v, int bits) {
  // Rounded up to whole bytes: 12 values of 13 bits are 156 bits, so 20 bytes, the last 4 bits
  // left zero.
  Bytes out((v.size() * bits + 7) / 8, 0);
  std::size_t bit = 0;
  for (std::uint64_t x : v)
    for (int k = 0; k < bits; k++, bit++)
      if ((x >> k) & 1) out[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
  return out;
}

// stored holds pairs (a, b) with a + b at most 2^bits - 1; the third genotype's share is what
// remains. A missing sample keeps its pair in the file, only its ploidy byte is flagged. Allele
// names are taken from "ACGT", so alleles is at most 4.
struct Variant {
  std::vector<std::uint64_t> stored;  // 2 per sample
  int bits;
  std::vector<int> missing;
  int alleles = 2;
};

// A layout 2 file of n samples, zlib-compressed when zlib is true.
Bytes make_file(int n, const std::vector<Variant> &vars, bool zlib) {
  Bytes header;
  put(header, 20, 4);
  put(header, vars.size(), 4);
  put(header, n, 4);
  header.insert(header.end(), {'b', 'g', 'e', 'n'});
  // The low two bits give the compression and the layout starts at bit 2, so the flags are 9 with
  // zlib and 8 without.
  put(header, (zlib ? 1 : 0) | (2 << 2), 4);
  Bytes f;
  // Distance from the end of this field to the first variant. The header is five 4-byte fields and
  // no sample identifiers follow it, so variants start at byte 24.
  put(f, 20, 4);
  f.insert(f.end(), header.begin(), header.end());
  for (std::size_t j = 0; j < vars.size(); j++) {
    const Variant &v = vars[j];
    put_string(f, "v" + std::to_string(j), 2);
    put_string(f, "rs" + std::to_string(j), 2);
    put_string(f, "1", 2);
    put(f, 100 + j, 4);
    put(f, v.alleles, 2);
    for (int a = 0; a < v.alleles; a++) put_string(f, std::string(1, "ACGT"[a]), 4);
    Bytes d;
    put(d, n, 4);
    put(d, v.alleles, 2);
    // Smallest and largest ploidy, both 2; then one byte per sample, whose top bit marks it
    // missing and whose low bits hold its ploidy.
    d.push_back(2);
    d.push_back(2);
    for (int s = 0; s < n; s++) {
      bool miss = false;
      for (int m : v.missing) miss = miss || m == s;
      d.push_back(miss ? 0x82 : 0x02);
    }
    // Unphased, so a diploid sample with two alleles stores two probabilities and the third is
    // implied.
    d.push_back(0);
    d.push_back(static_cast<unsigned char>(v.bits));
    Bytes packed = pack(v.stored, v.bits);
    d.insert(d.end(), packed.begin(), packed.end());
    if (zlib) {
      // len is both input and output: compress needs the buffer's capacity in it and leaves the
      // length really written, to which z is then cut.
      uLongf len = compressBound(d.size());
      Bytes z(len);
      compress(z.data(), &len, d.data(), d.size());
      z.resize(len);
      // The block length counts the 4-byte uncompressed size that follows it, hence the + 4; an
      // uncompressed block has no such second field.
      put(f, z.size() + 4, 4);
      put(f, d.size(), 4);
      f.insert(f.end(), z.begin(), z.end());
    } else {
      put(f, d.size(), 4);
      f.insert(f.end(), d.begin(), d.end());
    }
  }
  return f;
}

std::string write_temp(const Bytes &b) {
  // mkstemp fills in the X's in place, so this must be a writable array. The caller removes the
  // file.
  char name[] = "/tmp/qvbgenXXXXXX";
  int fd = mkstemp(name);
  std::FILE *f = fdopen(fd, "wb");
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  return name;
}

// Opens, indexes and decodes every variant; false with the problem when any
// step reports one.
bool read_all(const std::string &path, std::vector<double> *out,
              std::vector<int> *usable, qvhost::bgen_problem *p) {
  qvhost::bgen_reader r;
  if (!qvhost::bgen_open(path.c_str(), &r, p)) return false;
  qvhost::bgen_header_info h;
  qvhost::bgen_index idx;
  bool ok = qvhost::bgen_read_header(r, &h, p) && qvhost::bgen_scan(r, h, &idx, p);
  // A corrupted sample count is not decoded (the output would be large).
  if (ok && h.n_samples <= 1000) {
    // Results lie variant after variant, n_samples values each. For a file with more than 1000
    // samples out and usable stay as the caller passed them, though the result is still true.
    std::size_t k = idx.geno.size();
    out->assign(k * h.n_samples, 0.0);
    usable->assign(k, -1);
    std::vector<long long> vars(k);
    for (std::size_t j = 0; j < k; j++) vars[j] = static_cast<long long>(j);
    ok = qvhost::bgen_decode(r, h, idx.geno.data(), idx.geno_len.data(),
                             idx.n_alleles.data(), vars.data(), k, nullptr,
                             h.n_samples, -1.0, out->data(), usable->data(),
                             nullptr, p);
  }
  // Reached also when a step after the open failed, so an opened reader is closed on either path.
  qvhost::bgen_close(&r);
  return ok;
}

std::vector<Variant> sample_variants(int n) {
  std::mt19937 rng(7);
  std::vector<Variant> vars;
  for (int bits : {1, 5, 13, 32}) {
    Variant v;
    v.bits = bits;
    std::uint64_t full = (1ull << bits) - 1;
    for (int s = 0; s < n; s++) {
      // b is drawn from what a leaves, so a + b never exceeds full: with 1 bit, a = 1 forces b =
      // 0. The 64-bit type keeps full + 1 from wrapping at 32 bits.
      std::uint64_t a = rng() % (full + 1), b = rng() % (full - a + 1);
      v.stored.push_back(a);
      v.stored.push_back(b);
    }
    v.missing = {1};
    vars.push_back(v);
  }
  // Still two values per sample, as its probabilities are not meant to be decoded: usable must be
  // 0 and its row all -1.
  Variant tri = vars[1];
  tri.alleles = 3;
  vars.push_back(tri);
  return vars;
}

TEST(Bgen, ALayoutTwoFileReadsBackExactly) {
  const int n = 6;
  std::vector<Variant> vars = sample_variants(n);
  for (bool zlib : {false, true}) {
    std::string path = write_temp(make_file(n, vars, zlib));
    std::vector<double> out;
    std::vector<int> usable;
    qvhost::bgen_problem p;
    ASSERT_TRUE(read_all(path, &out, &usable, &p)) << p.message;
    for (std::size_t j = 0; j < 4; j++) {
      EXPECT_EQ(usable[j], 1);
      double full = std::ldexp(1.0, vars[j].bits) - 1;
      for (int s = 0; s < n; s++) {
        std::uint64_t a = vars[j].stored[2 * s], b = vars[j].stored[2 * s + 1];
        // Expected count of the second allele: with 5 bits, a = 10 and b = 15 leave 6, so (15 +
        // 12) / 31. The numerator is an exact integer and only the division rounds, which permits
        // comparing for equality.
        double want = s == 1 ? -1.0 : (b + 2 * (full - a - b)) / full;
        EXPECT_EQ(out[j * n + s], want) << "variant " << j << " sample " << s;
      }
    }
    EXPECT_EQ(usable[4], 0);
    for (int s = 0; s < n; s++) EXPECT_EQ(out[4 * n + s], -1.0);
    std::remove(path.c_str());
  }
}

// Runs from the empty file to one byte short; the whole length is left out because that file is
// valid.
TEST(Bgen, EveryTruncationIsAReportedProblem) {
  Bytes whole = make_file(5, sample_variants(5), true);
  for (std::size_t len = 0; len < whole.size(); len++) {
    std::string path = write_temp(Bytes(whole.begin(), whole.begin() + len));
    std::vector<double> out;
    std::vector<int> usable;
    qvhost::bgen_problem p;
    EXPECT_FALSE(read_all(path, &out, &usable, &p)) << "length " << len;
    EXPECT_NE(p.code, qvhost::bgen_ok);
    EXPECT_FALSE(p.message.empty());
    std::remove(path.c_str());
  }
}

TEST(Bgen, RandomCorruptionsNeverReadOutOfBounds) {
  for (bool zlib : {false, true}) {
    Bytes whole = make_file(5, sample_variants(5), zlib);
    std::mt19937 rng(zlib ? 11 : 12);
    for (int trial = 0; trial < 400; trial++) {
      Bytes b = whole;
      int flips = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < flips; k++) b[rng() % b.size()] = static_cast<unsigned char>(rng());
      std::string path = write_temp(b);
      std::vector<double> out;
      std::vector<int> usable;
      qvhost::bgen_problem p;
      // Success is allowed too: a changed byte may fall in an identifier or position, or be
      // replaced by its own value. Decoded values must then still be -1 or within 0 to 2.
      if (!read_all(path, &out, &usable, &p)) {
        EXPECT_NE(p.code, qvhost::bgen_ok);
      } else {
        for (double v : out) EXPECT_TRUE(v == -1.0 || (v >= 0.0 && v <= 2.0));
      }
      std::remove(path.c_str());
    }
  }
}

// Every pair of 8-bit values whose sum is at most 255, with two samples
// missing, in one variant, the last of several in the file so that the
// decompressor has inflated other blocks first.
std::vector<Variant> byte_pair_variants(int *n) {
  Variant v;
  v.bits = 8;
  for (std::uint64_t a = 0; a < 256; a++)
    for (std::uint64_t b = 0; a + b < 256; b++) {
      v.stored.push_back(a);
      v.stored.push_back(b);
    }
  *n = static_cast<int>(v.stored.size() / 2);
  // One missing sample near the start and one at the very end of the 32896 pairs.
  v.missing = {3, *n - 1};
  Variant first = v;
  first.missing = {};
  return {first, first, v};
}

TEST(Bgen, EightBitPairsDecodeToOneDivisionEach) {
  int n;
  std::vector<Variant> vars = byte_pair_variants(&n);
  const Variant &v = vars[2];
  // Samples in another order, every one of them, plus repeats.
  std::vector<int> rows;
  // n is even, so this takes the odd samples downwards and the next loop the even ones upwards.
  // The two repeats are a missing sample, 3, and an observed one, 0.
  for (int s = n - 1; s >= 0; s -= 2) rows.push_back(s);
  for (int s = 0; s < n; s += 2) rows.push_back(s);
  rows.push_back(3);
  rows.push_back(0);
  for (bool zlib : {false, true}) {
    std::string path = write_temp(make_file(n, vars, zlib));
    qvhost::bgen_problem p;
    qvhost::bgen_reader r;
    ASSERT_TRUE(qvhost::bgen_open(path.c_str(), &r, &p));
    qvhost::bgen_header_info h;
    qvhost::bgen_index idx;
    ASSERT_TRUE(qvhost::bgen_read_header(r, &h, &p) && qvhost::bgen_scan(r, h, &idx, &p))
        << p.message;
    const std::size_t k = 3, n_out = rows.size();
    std::vector<double> out(k * n_out);
    std::vector<int> usable(k);
    std::vector<qvhost::bgen_sums> sums(k);
    std::vector<long long> var = {0, 1, 2};
    ASSERT_TRUE(qvhost::bgen_decode(r, h, idx.geno.data(), idx.geno_len.data(),
                                    idx.n_alleles.data(), var.data(), k,
                                    rows.data(), n_out, -1.0, out.data(),
                                    usable.data(), sums.data(), &p))
        << p.message;
    qvhost::bgen_close(&r);
    // Added up in the order of rows, since floating-point sums depend on it and are compared for
    // equality. Repeated rows count again and missing ones not at all, so cnt ends at 32895.
    double cnt = 0, dsum = 0, vsum = 0;
    for (std::size_t i = 0; i < n_out; i++) {
      int s = rows[i];
      bool miss = s == v.missing[0] || s == v.missing[1];
      std::uint64_t a = v.stored[2 * s], b = v.stored[2 * s + 1];
      double want = miss ? -1.0 : static_cast<double>(b + 2 * (255 - a - b)) / 255.0;
      EXPECT_EQ(out[2 * n_out + i], want) << "sample " << s;
      if (miss) continue;
      // Mean square minus squared mean: a = b = 85 leaves 85, so the dosage is 1 and the variance
      // 425/255 - 1 = 2/3.
      double var_s = static_cast<double>(b + 4 * (255 - a - b)) / 255.0 - want * want;
      cnt += 1;
      dsum += want;
      vsum += var_s;
    }
    EXPECT_EQ(usable[2], 1);
    EXPECT_EQ(sums[2].n, cnt);
    EXPECT_EQ(sums[2].dosage, dsum);
    EXPECT_EQ(sums[2].variance, vsum);
    std::remove(path.c_str());
  }
}

TEST(Bgen, CorruptEightBitFilesNeverReadOutOfBounds) {
  // Random corruptions of a small 8-bit zlib file, sums and rows asked for.
  std::vector<Variant> vars = sample_variants(6);
  for (Variant &v : vars) {
    v.bits = 8;
    // Each value is at most 127, so a pair sums to at most 254 and fits within the 255 of 8 bits.
    for (std::uint64_t &x : v.stored) x %= 128;
  }
  Bytes whole = make_file(6, vars, true);
  std::mt19937 rng(13);
  // Unsorted, with a repeat, and reaching sample 5, so decoding is tried only when the corrupted
  // header still says 6 samples.
  const std::vector<int> rows = {5, 0, 2, 2, 4};
  for (int trial = 0; trial < 400; trial++) {
    Bytes b = whole;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; k++) b[rng() % b.size()] = static_cast<unsigned char>(rng());
    std::string path = write_temp(b);
    qvhost::bgen_problem p;
    qvhost::bgen_reader r;
    qvhost::bgen_header_info h;
    qvhost::bgen_index idx;
    if (qvhost::bgen_open(path.c_str(), &r, &p)) {
      if (qvhost::bgen_read_header(r, &h, &p) && qvhost::bgen_scan(r, h, &idx, &p) &&
          h.n_samples == 6) {
        std::size_t k = idx.geno.size();
        std::vector<double> out(k * rows.size());
        std::vector<int> usable(k);
        std::vector<qvhost::bgen_sums> sums(k);
        std::vector<long long> var(k);
        for (std::size_t j = 0; j < k; j++) var[j] = static_cast<long long>(j);
        if (qvhost::bgen_decode(r, h, idx.geno.data(), idx.geno_len.data(),
                                idx.n_alleles.data(), var.data(), k, rows.data(),
                                rows.size(), -1.0, out.data(), usable.data(),
                                sums.data(), &p)) {
          for (double x : out) EXPECT_TRUE(x == -1.0 || (x >= 0.0 && x <= 2.0));
        } else {
          EXPECT_NE(p.code, qvhost::bgen_ok);
        }
      }
      qvhost::bgen_close(&r);
    }
    std::remove(path.c_str());
  }
}

}  // namespace
