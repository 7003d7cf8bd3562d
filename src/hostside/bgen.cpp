#include "bgen.h"

#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>
#ifdef QUOLVIN_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <cstring>
#include <new>

namespace qvhost {

namespace {

std::uint32_t u32(const unsigned char *b) {
  return static_cast<std::uint32_t>(b[0]) |
         (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) |
         (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint16_t u16(const unsigned char *b) {
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

bool fail(bgen_problem *p, int code, long long variant, std::string message) {
  p->code = code;
  p->variant = variant;
  p->message = std::move(message);
  return false;
}

std::string num(double v) {
  char s[32];
  std::snprintf(s, sizeof s, "%.0f", v);
  return s;
}

// Reads n bytes at 'offset' into buf; a range past the end of the file is
// a truncated file.
bool read_at(const bgen_reader &r, std::uint64_t offset, std::size_t n,
             unsigned char *buf, bgen_problem *p, long long variant,
             const char *what) {
  if (offset > r.size || n > r.size - offset)
    return fail(p, bgen_truncated, variant,
                std::string(what) + " runs past the end of the file (byte " +
                    num(static_cast<double>(offset) + n) + " of " +
                    num(static_cast<double>(r.size)) + ")");
  if (n == 0) return true;
  if (fseeko(r.file, static_cast<off_t>(offset), SEEK_SET) != 0 ||
      std::fread(buf, 1, n, r.file) != n)
    return fail(p, bgen_io, variant,
                std::string("the file could not be read at byte ") +
                    num(static_cast<double>(offset)));
  return true;
}

// A forward reader over the file with a buffer, for the scan: 'take'
// hands out the next n bytes, 'skip' steps over n bytes.
class cursor {
 public:
  cursor(const bgen_reader &r, std::uint64_t at) : r_(r), at_(at) {}
  std::uint64_t at() const { return at_; }
  // The next n bytes (valid until the next call), or null with a problem.
  const unsigned char *take(std::size_t n, bgen_problem *p, long long variant,
                            const char *what) {
    if (at_ < start_ || at_ + n > start_ + len_) {
      std::size_t want = n > kBuffer ? n : kBuffer;
      if (at_ > r_.size || n > r_.size - at_) {
        read_at(r_, at_, n, nullptr, p, variant, what);
        return nullptr;
      }
      std::uint64_t left = r_.size - at_;
      if (want > left) want = static_cast<std::size_t>(left);
      try {
        if (buf_.size() < want) buf_.resize(want);
      } catch (const std::bad_alloc &) {
        fail(p, bgen_memory, variant, "no memory for a read buffer");
        return nullptr;
      }
      if (!read_at(r_, at_, want, buf_.data(), p, variant, what)) return nullptr;
      start_ = at_;
      len_ = want;
    }
    const unsigned char *out = buf_.data() + (at_ - start_);
    at_ += n;
    return out;
  }
  void skip(std::uint64_t n) { at_ += n; }
  // Moves to 'at'; the buffer is kept, so a block read shortly before or
  // after the last one is often in it already.
  void seek(std::uint64_t at) { at_ = at; }

 private:
  static constexpr std::size_t kBuffer = 1 << 16;
  const bgen_reader &r_;
  std::uint64_t at_;
  std::uint64_t start_ = 0;
  std::size_t len_ = 0;
  std::vector<unsigned char> buf_;
};

// A string of 'len' bytes at the cursor.
bool take_string(cursor &c, std::size_t len, std::string *s, bgen_problem *p,
                 long long v, const char *what) {
  const unsigned char *b = c.take(len, p, v, what);
  if (!b) return false;
  s->assign(reinterpret_cast<const char *>(b), len);
  return true;
}

bool take_u16(cursor &c, std::uint16_t *x, bgen_problem *p, long long v,
              const char *what) {
  const unsigned char *b = c.take(2, p, v, what);
  if (!b) return false;
  *x = u16(b);
  return true;
}

bool take_u32(cursor &c, std::uint32_t *x, bgen_problem *p, long long v,
              const char *what) {
  const unsigned char *b = c.take(4, p, v, what);
  if (!b) return false;
  *x = u32(b);
  return true;
}

// The identifying data of the variant block at the cursor: id, rsid,
// chromosome, position, and the allele count; the alleles are handed to
// 'allele' (index, string) and not kept otherwise.
template <typename Allele>
bool take_identity(cursor &c, const bgen_header_info &h, long long v,
                   std::string *id, std::string *rsid, std::string *chr,
                   std::uint32_t *pos, std::uint16_t *k, bgen_problem *p,
                   Allele allele) {
  const char *what = "the variant's identifying data";
  if (h.layout == 1) {
    std::uint32_t n;
    if (!take_u32(c, &n, p, v, what)) return false;
    if (n != h.n_samples)
      return fail(p, bgen_variant, v,
                  "the block is for " + num(n) + " samples, the header for " +
                      num(h.n_samples));
  }
  std::uint16_t len;
  if (!take_u16(c, &len, p, v, what) || !take_string(c, len, id, p, v, what) ||
      !take_u16(c, &len, p, v, what) || !take_string(c, len, rsid, p, v, what) ||
      !take_u16(c, &len, p, v, what) || !take_string(c, len, chr, p, v, what) ||
      !take_u32(c, pos, p, v, what))
    return false;
  *k = 2;
  if (h.layout == 2 && !take_u16(c, k, p, v, what)) return false;
  std::string a;
  for (int i = 0; i < *k; i++) {
    std::uint32_t alen;
    if (!take_u32(c, &alen, p, v, what)) return false;
    if (!take_string(c, alen, &a, p, v, what)) return false;
    allele(i, a);
  }
  return true;
}

// Whether 'n' compressed bytes can plausibly inflate to 'want' bytes: zlib
// inflates at most about 1032 to 1; a zstd frame that records its content
// size must record 'want'. Checked before the output is allocated, so that
// a damaged size field cannot ask for gigabytes.
bool plausible(int compression, const unsigned char *src, std::size_t n,
               std::size_t want, bgen_problem *p, long long v) {
  if (compression == 1) {
    if (static_cast<double>(want) > 1032.0 * static_cast<double>(n) + 1024)
      return fail(p, bgen_inflate, v,
                  "the genotype data are stated to inflate to " + num(want) +
                      " bytes, more than " + num(n) + " zlib bytes can hold");
    return true;
  }
  unsigned long long size = ZSTD_getFrameContentSize(src, n);
  if (size == ZSTD_CONTENTSIZE_ERROR)
    return fail(p, bgen_inflate, v, "the zstd data of the genotypes are corrupt");
  if (size != ZSTD_CONTENTSIZE_UNKNOWN && size != want)
    return fail(p, bgen_inflate, v,
                "the genotype data inflate to " + num(static_cast<double>(size)) +
                    " bytes, not the " + num(want) + " stated");
  return true;
}

// Messages shared by the two decompressors.
bool too_long(bgen_problem *p, long long v, std::size_t want) {
  return fail(p, bgen_inflate, v,
              "the genotype data inflate to more than the " + num(want) +
                  " bytes stated");
}

bool wrong_size(bgen_problem *p, long long v, double got, std::size_t want) {
  return fail(p, bgen_inflate, v,
              "the genotype data inflate to " + num(got) + " bytes, not the " +
                  num(want) + " stated");
}

// The decompressors of one decoding pass: for zlib blocks a libdeflate
// decompressor where the package was built with libdeflate (it inflates
// whole buffers about twice as fast as zlib) or else a zlib stream, and a
// zstd context; each made when the first block needs it and reused for
// every later block, since making a fresh one per block (its state, tables
// and window) costs more than inflating a block of a few thousand bytes.
// Freed with the pass.
class inflater {
 public:
  inflater() = default;
  inflater(const inflater &) = delete;
  inflater &operator=(const inflater &) = delete;
  ~inflater() {
    if (zlib_ready_) inflateEnd(&z_);
    ZSTD_freeDCtx(zstd_);  // accepts null
#ifdef QUOLVIN_HAVE_LIBDEFLATE
    if (deflate_) libdeflate_free_decompressor(deflate_);
#endif
  }

  // Inflates 'n' bytes at 'src' (zlib when compression is 1, else zstd)
  // into exactly 'want' bytes at 'dst'; false with a problem when the data
  // are corrupt, inflate to another size, or the decompressor cannot be
  // made.
  bool run(int compression, const unsigned char *src, std::size_t n,
           unsigned char *dst, std::size_t want, bgen_problem *p,
           long long v) {
    return compression == 1 ? zlib(src, n, dst, want, p, v)
                            : zstd(src, n, dst, want, p, v);
  }

 private:
#ifdef QUOLVIN_HAVE_LIBDEFLATE
  // libdeflate's whole-buffer inflation of the zlib stream: a stream that
  // needs more than 'want' bytes inflates to more than stated; any other
  // failure (a bad header, deflate data or checksum, input that ends
  // early) is corrupt data, as with zlib. An empty output is left to zlib,
  // which judges a stream that inflates to anything as corrupt.
  bool zlib(const unsigned char *src, std::size_t n, unsigned char *dst,
            std::size_t want, bgen_problem *p, long long v) {
    if (want == 0) return zlib_whole(src, n, dst, want, p, v);
    if (!deflate_ && !(deflate_ = libdeflate_alloc_decompressor()))
      return fail(p, bgen_memory, v, "no memory for the zlib inflater");
    std::size_t got = 0;
    switch (libdeflate_zlib_decompress(deflate_, src, n, dst, want, &got)) {
      case LIBDEFLATE_SUCCESS:
        return got == want || wrong_size(p, v, static_cast<double>(got), want);
      case LIBDEFLATE_INSUFFICIENT_SPACE:
        return too_long(p, v, want);
      default:
        return fail(p, bgen_inflate, v,
                    "the zlib data of the genotypes are corrupt");
    }
  }
#else
  // One call of inflate() with Z_FINISH over the whole block: the stream
  // must end within 'want' bytes of output. A stream that has not ended
  // when the output is full inflates to more than stated; one whose input
  // runs out first is corrupt, as is any other failure of zlib.
  bool zlib(const unsigned char *src, std::size_t n, unsigned char *dst,
            std::size_t want, bgen_problem *p, long long v) {
    const uInt most = static_cast<uInt>(-1);
    if (want == 0 || want > most || n > most)
      return zlib_whole(src, n, dst, want, p, v);
    if (!zlib_ready_) {
      z_ = z_stream();
      if (inflateInit(&z_) != Z_OK)
        return fail(p, bgen_memory, v, "no memory for the zlib inflater");
      zlib_ready_ = true;
    } else if (inflateReset(&z_) != Z_OK) {
      return fail(p, bgen_inflate, v, "the zlib inflater could not be reset");
    }
    z_.next_in = const_cast<Bytef *>(src);
    z_.avail_in = static_cast<uInt>(n);
    z_.next_out = dst;
    z_.avail_out = static_cast<uInt>(want);
    int rc = ::inflate(&z_, Z_FINISH);
    if (rc == Z_STREAM_END) {
      std::size_t got = want - z_.avail_out;
      return got == want || wrong_size(p, v, static_cast<double>(got), want);
    }
    if ((rc == Z_BUF_ERROR || rc == Z_OK) && z_.avail_out == 0)
      return too_long(p, v, want);
    return fail(p, bgen_inflate, v, "the zlib data of the genotypes are corrupt");
  }
#endif

  // zlib's one-shot uncompress(), for the sizes one call of inflate() does
  // not take (an empty output, or more than 4 GiB).
  static bool zlib_whole(const unsigned char *src, std::size_t n,
                         unsigned char *dst, std::size_t want,
                         bgen_problem *p, long long v) {
    uLongf got = static_cast<uLongf>(want);
    int rc = uncompress(dst, &got, src, static_cast<uLong>(n));
    if (rc == Z_BUF_ERROR && got == want) return too_long(p, v, want);
    if (rc != Z_OK)
      return fail(p, bgen_inflate, v, "the zlib data of the genotypes are corrupt");
    return got == want || wrong_size(p, v, static_cast<double>(got), want);
  }

  bool zstd(const unsigned char *src, std::size_t n, unsigned char *dst,
            std::size_t want, bgen_problem *p, long long v) {
    if (!zstd_ && !(zstd_ = ZSTD_createDCtx()))
      return fail(p, bgen_memory, v, "no memory for the zstd decompressor");
    std::size_t got = ZSTD_decompressDCtx(zstd_, dst, want, src, n);
    if (ZSTD_isError(got)) {
      if (ZSTD_getErrorCode(got) == ZSTD_error_dstSize_tooSmall)
        return too_long(p, v, want);
      return fail(p, bgen_inflate, v,
                  std::string("the zstd data of the genotypes are corrupt (") +
                      ZSTD_getErrorName(got) + ")");
    }
    return got == want || wrong_size(p, v, static_cast<double>(got), want);
  }

  z_stream z_{};
  bool zlib_ready_ = false;
  ZSTD_DCtx *zstd_ = nullptr;
#ifdef QUOLVIN_HAVE_LIBDEFLATE
  libdeflate_decompressor *deflate_ = nullptr;
#endif
};

// Value t of the B-bit values packed from 'data' (least significant bit
// first); the caller has checked that the value lies within 'len' bytes.
std::uint64_t packed(const unsigned char *data, std::size_t len,
                     std::uint64_t t, int bits) {
  std::uint64_t bit = t * static_cast<std::uint64_t>(bits);
  std::size_t at = static_cast<std::size_t>(bit >> 3);
  unsigned char tmp[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t n = len - at < 8 ? len - at : 8;
  std::memcpy(tmp, data + at, n);
  std::uint64_t word = 0;
  for (int i = 7; i >= 0; i--) word = (word << 8) | tmp[i];
  word >>= (bit & 7);
  return word & ((1ull << bits) - 1);
}

// The quotients t / 255 for t from 0 to 1020, each formed as the general
// loop of decode_variant forms it: the integer converted to double, then one
// division by 255. With 8 bits per probability every dosage is such a
// quotient, as is E g^2 ((v2 + 4 hom) / 255), so looking it up gives the
// same double. The dosages are looked up by u = 510 - t, which the loop
// forms in one addition: unphased t = v2 + 2 hom = 510 - (2 v1 + v2), so u
// = v1 + (v1 + v2); phased t = 510 - v1 - v2, so u = v1 + v2.
struct byte_quotients {
  double q[1021];  // q[t] = t / 255
  double r[511];   // r[u] = (510 - u) / 255
  byte_quotients() {
    const double denom = 255.0;
    for (std::uint64_t t = 0; t < 1021; t++) q[t] = static_cast<double>(t) / denom;
    for (std::uint64_t u = 0; u < 511; u++) r[u] = static_cast<double>(510 - u) / denom;
  }
};

const byte_quotients &quotients() {
  static const byte_quotients table;
  return table;
}

// The 8-bit probabilities of a biallelic diploid variant into dosages: the
// loop of decode_variant for bits == 8, with the divisions looked up in
// byte_quotients and the rest of the arithmetic the same operations in
// the same order. probs holds 2N bytes, ploidy N, rows n_out sample
// indices when Rows (else the samples are 0 to n_out - 1); every element
// of col (n_out) is written, na for missing samples; on a failure *written
// is the number written before it. Sums says whether 'sums' is wanted.
template <bool Phased, bool Sums, bool Rows>
bool decode_bytes(const unsigned char *probs, const unsigned char *ploidy,
                  const int *rows, std::size_t n_out, double na, double *col,
                  std::size_t *written, bgen_sums *sums, bgen_problem *p,
                  long long v) {
  const double *q = quotients().q, *r = quotients().r;
  double cnt = 0, dsum = 0, vsum = 0;
  for (std::size_t i = 0; i < n_out; i++) {
    const std::size_t s = Rows ? static_cast<std::size_t>(rows[i]) : i;
    if (ploidy[s] & 0x80) {
      col[i] = na;
      continue;
    }
    const unsigned v1 = probs[2 * s], v2 = probs[2 * s + 1];
    const unsigned sum = v1 + v2;
    if (!Phased && sum > 255) {
      *written = i;
      return fail(p, bgen_probs, v,
                  "the probabilities of sample " + num(s + 1.0) +
                      " sum to more than 1");
    }
    double dose, var = 0;
    if (Phased) {
      dose = r[sum];
      if (Sums)
        var = (static_cast<double>(255 - v1) * static_cast<double>(v1) +
               static_cast<double>(255 - v2) * static_cast<double>(v2)) /
              (255.0 * 255.0);
    } else {
      dose = r[v1 + sum];
      if (Sums) {
        const unsigned hom = 255 - v1 - v2;
        var = q[v2 + 4 * hom] - dose * dose;
      }
    }
    col[i] = dose;
    if (Sums) {
      cnt += 1;
      dsum += dose;
      vsum += var;
    }
  }
  if (Sums) *sums = bgen_sums{cnt, dsum, vsum};
  *written = n_out;
  return true;
}

// The decode_bytes for a variant's phasing, wanted sums and rows.
using decode_bytes_fn = bool (*)(const unsigned char *, const unsigned char *,
                                 const int *, std::size_t, double, double *,
                                 std::size_t *, bgen_sums *, bgen_problem *,
                                 long long);
decode_bytes_fn decode_bytes_for(bool phased, bool sums, bool rows) {
  static const decode_bytes_fn fns[8] = {
      decode_bytes<false, false, false>, decode_bytes<false, false, true>,
      decode_bytes<false, true, false>,  decode_bytes<false, true, true>,
      decode_bytes<true, false, false>,  decode_bytes<true, false, true>,
      decode_bytes<true, true, false>,   decode_bytes<true, true, true>};
  return fns[4 * phased + 2 * sums + rows];
}

// Whether all n ploidy bytes (their low 6 bits) are 2; eight at a time.
bool all_diploid(const unsigned char *ploidy, std::size_t n) {
  const std::uint64_t low6 = 0x3f3f3f3f3f3f3f3full, twos = 0x0202020202020202ull;
  std::size_t s = 0;
  for (; s + 8 <= n; s += 8) {
    std::uint64_t w;
    std::memcpy(&w, ploidy + s, 8);
    if ((w & low6) != twos) return false;
  }
  for (; s < n; s++)
    if ((ploidy[s] & 63) != 2) return false;
  return true;
}

struct decode_buffers {
  std::vector<unsigned char> raw, inflated;
  inflater infl;
  std::uint64_t raw_start = 0;  // file offset of raw[0]
  std::size_t raw_len = 0;      // bytes of raw read from the file
};

// Most bytes read at once: runs of nearby genotype blocks are read into
// one buffer of at most this size (plus a block that is larger by itself).
constexpr std::uint64_t kSpan = 1 << 20;

// Reads into b.raw the genotype block of variant j and as many of the
// following blocks as lie ahead of it within kSpan bytes.
bool read_span(const bgen_reader &r, const double *geno,
               const double *geno_len, std::size_t j, std::size_t k,
               long long v, decode_buffers &b, bgen_problem *p) {
  std::uint64_t start = static_cast<std::uint64_t>(geno[j]);
  std::uint64_t end = start + static_cast<std::uint64_t>(geno_len[j]);
  for (std::size_t i = j + 1; i < k; i++) {
    std::uint64_t s = static_cast<std::uint64_t>(geno[i]);
    std::uint64_t e = s + static_cast<std::uint64_t>(geno_len[i]);
    if (s < end || e - start > kSpan) break;
    end = e;
  }
  std::size_t len = static_cast<std::size_t>(end - start);
  try {
    if (b.raw.size() < len) b.raw.resize(len);
  } catch (const std::bad_alloc &) {
    return fail(p, bgen_memory, v, "no memory for the genotype block");
  }
  if (!read_at(r, start, len, b.raw.data(), p, v, "the genotype block"))
    return false;
  b.raw_start = start;
  b.raw_len = len;
  return true;
}

// Decodes one variant's genotype data into 'col', as decode_one; it leaves
// col to the caller until it starts writing, and *written says how many
// leading elements it wrote (the loops that skip missing samples set all
// to na first).
bool decode_variant(const bgen_header_info &h, double geno, double geno_len,
                    int n_alleles, long long v, const int *rows,
                    std::size_t n_out, double na, double *col,
                    std::size_t *written, int *usable, bgen_sums *sums,
                    decode_buffers &b, bgen_problem *p) {
  const std::size_t n = h.n_samples;
  auto all_na = [&] {
    for (std::size_t i = 0; i < n_out; i++) col[i] = na;
    *written = n_out;
  };
  // Not a biallelic variant: all na, and its data are not read.
  if (n_alleles != 2) return true;
  std::size_t len = static_cast<std::size_t>(geno_len);
  std::uint64_t at = static_cast<std::uint64_t>(geno);
  if (at < b.raw_start || at + len > b.raw_start + b.raw_len)
    return fail(p, bgen_io, v, "the genotype block was not read");
  const unsigned char *data = b.raw.data() + (at - b.raw_start);
  if (h.layout == 1) {
    std::size_t want = 6 * n;
    if (h.compression) {
      if (len < 4) return fail(p, bgen_variant, v, "the genotype block is cut short");
      if (!plausible(1, data + 4, len - 4, want, p, v)) return false;
      try {
        if (b.inflated.size() < want) b.inflated.resize(want);
      } catch (const std::bad_alloc &) {
        return fail(p, bgen_memory, v, "no memory for the genotype data");
      }
      if (!b.infl.run(1, data + 4, len - 4, b.inflated.data(), want, p, v))
        return false;
      data = b.inflated.data();
    } else if (len != want) {
      return fail(p, bgen_variant, v, "the genotype block has " + num(len) +
                                          " bytes, not 6 per sample");
    }
    all_na();
    double cnt = 0, dsum = 0, vsum = 0;
    for (std::size_t i = 0; i < n_out; i++) {
      std::size_t s = rows ? static_cast<std::size_t>(rows[i]) : i;
      const unsigned char *q = data + 6 * s;
      std::uint32_t a = u16(q), het = u16(q + 2), hom = u16(q + 4);
      if (a == 0 && het == 0 && hom == 0) continue;
      if (a + het + hom > 32769)
        return fail(p, bgen_probs, v,
                    "the probabilities of sample " + num(s + 1.0) +
                        " sum to more than 1");
      double d = (het + 2.0 * hom) / 32768.0;
      col[i] = d;
      cnt += 1;
      dsum += d;
      vsum += (het + 4.0 * hom) / 32768.0 - d * d;
    }
    *usable = 1;
    if (sums) *sums = bgen_sums{cnt, dsum, vsum};
    return true;
  }
  // Layout 2: C, then D when compressed.
  if (len < 4) return fail(p, bgen_variant, v, "the genotype block is cut short");
  std::size_t c = u32(data);
  if (c != len - 4)
    return fail(p, bgen_variant, v, "the genotype block's length disagrees with the index");
  std::size_t d_len = c;
  data += 4;
  if (h.compression) {
    if (c < 4) return fail(p, bgen_variant, v, "the genotype block is cut short");
    d_len = u32(data);
    // A biallelic block of N samples holds at most 10 + N bytes of header
    // and N ploidies of up to 63 values of 32 bits.
    double most = 10.0 + 253.0 * static_cast<double>(n) + 8;
    if (static_cast<double>(d_len) > most)
      return fail(p, bgen_variant, v,
                  "the genotype data state an inflated size of " + num(d_len) +
                      " bytes, more than " + num(n) + " samples can have");
    if (!plausible(h.compression, data + 4, c - 4, d_len, p, v)) return false;
    try {
      if (b.inflated.size() < d_len) b.inflated.resize(d_len);
    } catch (const std::bad_alloc &) {
      return fail(p, bgen_memory, v, "no memory for the genotype data");
    }
    if (!b.infl.run(h.compression, data + 4, c - 4, b.inflated.data(), d_len,
                    p, v))
      return false;
    data = b.inflated.data();
  }
  const std::size_t dlen = d_len;
  if (dlen < 10 + n)
    return fail(p, bgen_variant, v, "the probability data are cut short");
  if (u32(data) != n)
    return fail(p, bgen_variant, v,
                "the probability data are for " + num(u32(data)) +
                    " samples, the header for " + num(n));
  std::uint16_t k = u16(data + 4);
  const unsigned char *ploidy = data + 8;
  int phased = data[8 + n];
  int bits = data[9 + n];
  if (phased > 1)
    return fail(p, bgen_variant, v, "the phased flag is " + num(phased));
  if (bits < 1 || bits > 32)
    return fail(p, bgen_bits, v,
                "the probabilities are stored in " + num(bits) +
                    " bits, not 1 to 32");
  // Not a biallelic diploid variant: all na.
  if (k != 2 || !all_diploid(ploidy, n)) return true;
  const unsigned char *probs = data + 10 + n;
  std::size_t plen = dlen - 10 - n;
  std::uint64_t values = 2 * static_cast<std::uint64_t>(n);
  if ((values * bits + 7) / 8 > plen)
    return fail(p, bgen_variant, v, "the probability data are cut short");
  if (bits == 8) {
    decode_bytes_fn run = decode_bytes_for(phased, sums, rows);
    if (!run(probs, ploidy, rows, n_out, na, col, written, sums, p, v))
      return false;
    *usable = 1;
    return true;
  }
  all_na();
  const std::uint64_t full = (1ull << bits) - 1;
  const double denom = static_cast<double>(full);
  double cnt = 0, dsum = 0, vsum = 0;
  for (std::size_t i = 0; i < n_out; i++) {
    std::size_t s = rows ? static_cast<std::size_t>(rows[i]) : i;
    if (ploidy[s] & 0x80) continue;
    std::uint64_t v1, v2;
    if (bits == 16) {
      v1 = u16(probs + 4 * s);
      v2 = u16(probs + 4 * s + 2);
    } else {
      v1 = packed(probs, plen, 2 * s, bits);
      v2 = packed(probs, plen, 2 * s + 1, bits);
    }
    double dose, var = 0;
    if (phased) {
      // Each value is a haplotype's probability of carrying allele 1.
      dose = static_cast<double>(2 * full - v1 - v2) / denom;
      if (sums)
        var = (static_cast<double>(full - v1) * static_cast<double>(v1) +
               static_cast<double>(full - v2) * static_cast<double>(v2)) /
              (denom * denom);
    } else {
      if (v1 + v2 > full)
        return fail(p, bgen_probs, v,
                    "the probabilities of sample " + num(s + 1.0) +
                        " sum to more than 1");
      std::uint64_t hom = full - v1 - v2;
      dose = static_cast<double>(v2 + 2 * hom) / denom;
      if (sums) var = static_cast<double>(v2 + 4 * hom) / denom - dose * dose;
    }
    col[i] = dose;
    if (sums) {
      cnt += 1;
      dsum += dose;
      vsum += var;
    }
  }
  *usable = 1;
  if (sums) *sums = bgen_sums{cnt, dsum, vsum};
  return true;
}

// Decodes one variant's genotype data into 'col' (n_out dosages), its flag
// into *usable and its summary into *sums (when not null): col is all na
// for a variant that is not read, and na beyond the sample at which
// decoding failed.
bool decode_one(const bgen_header_info &h, double geno, double geno_len,
                int n_alleles, long long v, const int *rows, std::size_t n_out,
                double na, double *col, int *usable, bgen_sums *sums,
                decode_buffers &b, bgen_problem *p) {
  *usable = 0;
  if (sums) *sums = bgen_sums();
  std::size_t written = 0;
  bool ok = decode_variant(h, geno, geno_len, n_alleles, v, rows, n_out, na,
                           col, &written, usable, sums, b, p);
  for (std::size_t i = written; i < n_out; i++) col[i] = na;
  return ok;
}

}  // namespace

int string_codes::of(const std::string &s) {
  auto it = code.find(s);
  if (it != code.end()) return it->second;
  levels.push_back(s);
  int c = static_cast<int>(levels.size());
  code.emplace(s, c);
  return c;
}

bool bgen_open(const char *path, bgen_reader *r, bgen_problem *p) {
  r->file = std::fopen(path, "rb");
  if (!r->file) return fail(p, bgen_io, -1, "the file cannot be opened");
  if (fseeko(r->file, 0, SEEK_END) != 0) {
    bgen_close(r);
    return fail(p, bgen_io, -1, "the file cannot be read");
  }
  off_t end = ftello(r->file);
  if (end < 0) {
    bgen_close(r);
    return fail(p, bgen_io, -1, "the file cannot be read");
  }
  r->size = static_cast<std::uint64_t>(end);
  return true;
}

void bgen_close(bgen_reader *r) {
  if (r->file) std::fclose(r->file);
  r->file = nullptr;
}

bool bgen_read_header(const bgen_reader &r, bgen_header_info *h,
                      bgen_problem *p) {
  unsigned char b[20];
  if (r.size < 24)
    return fail(p, bgen_header, -1,
                "the file has " + num(static_cast<double>(r.size)) +
                    " bytes, too few for a BGEN header");
  if (!read_at(r, 0, 20, b, p, -1, "the header")) return false;
  h->offset = u32(b);
  h->header_len = u32(b + 4);
  h->n_variants = u32(b + 8);
  h->n_samples = u32(b + 12);
  bool magic = std::memcmp(b + 16, "bgen", 4) == 0 ||
               (b[16] == 0 && b[17] == 0 && b[18] == 0 && b[19] == 0);
  if (!magic)
    return fail(p, bgen_header, -1, "it does not start with the BGEN magic bytes");
  if (h->header_len < 20 || h->header_len > h->offset)
    return fail(p, bgen_header, -1,
                "the header length " + num(h->header_len) +
                    " is below 20 or beyond the first variant block (offset " +
                    num(h->offset) + ")");
  unsigned char f[4];
  if (!read_at(r, h->header_len, 4, f, p, -1, "the header")) return false;
  std::uint32_t flags = u32(f);
  h->compression = static_cast<int>(flags & 3u);
  h->layout = static_cast<int>((flags >> 2) & 15u);
  h->sample_ids = (flags >> 31) != 0;
  if (h->layout != 1 && h->layout != 2)
    return fail(p, bgen_header, -1, "the layout is " + num(h->layout) + ", not 1 or 2");
  if (h->compression == 3 || (h->compression == 2 && h->layout == 1))
    return fail(p, bgen_header, -1,
                "the compression code " + num(h->compression) +
                    " is not valid for layout " + num(h->layout));
  if (static_cast<std::uint64_t>(h->offset) + 4 > r.size)
    return fail(p, bgen_truncated, -1,
                "the first variant block would start past the end of the file");
  // Every variant block takes at least 20 bytes (ids, chromosome, position
  // and genotype length), so a count beyond that is a damaged header, not
  // a reason to allocate an index for it.
  std::uint64_t room = r.size - (static_cast<std::uint64_t>(h->offset) + 4);
  if (static_cast<std::uint64_t>(h->n_variants) * 20 > room)
    return fail(p, bgen_header, -1,
                "the header counts " + num(h->n_variants) +
                    " variants, more than the file's " +
                    num(static_cast<double>(room)) + " bytes of blocks can hold");
  return true;
}

bool bgen_read_sample_ids(const bgen_reader &r, const bgen_header_info &h,
                          std::vector<std::string> *ids, bgen_problem *p) {
  std::uint64_t at = 4 + static_cast<std::uint64_t>(h.header_len);
  unsigned char b[8];
  if (!read_at(r, at, 8, b, p, -1, "the sample identifier block")) return false;
  std::uint32_t len = u32(b), n = u32(b + 4);
  if (n != h.n_samples)
    return fail(p, bgen_samples, -1,
                "the sample identifier block is for " + num(n) +
                    " samples, the header for " + num(h.n_samples));
  if (len < 8 || at + len > static_cast<std::uint64_t>(h.offset) + 4)
    return fail(p, bgen_samples, -1,
                "the sample identifier block's length " + num(len) +
                    " does not fit before the first variant block");
  if (static_cast<std::uint64_t>(n) * 2 > len - 8)
    return fail(p, bgen_samples, -1,
                "the sample identifier block of " + num(len) +
                    " bytes cannot hold " + num(n) + " identifiers");
  std::vector<unsigned char> block;
  try {
    block.resize(len - 8);
    ids->clear();
    ids->reserve(n);
  } catch (const std::bad_alloc &) {
    return fail(p, bgen_memory, -1, "no memory for the sample identifiers");
  }
  if (!read_at(r, at + 8, block.size(), block.data(), p, -1,
               "the sample identifier block"))
    return false;
  std::size_t pos = 0;
  for (std::uint32_t s = 0; s < n; s++) {
    if (pos + 2 > block.size())
      return fail(p, bgen_samples, -1,
                  "the sample identifier block ends before sample " + num(s + 1.0));
    std::size_t l = u16(block.data() + pos);
    pos += 2;
    if (pos + l > block.size())
      return fail(p, bgen_samples, -1,
                  "the sample identifier block ends within sample " + num(s + 1.0));
    ids->emplace_back(reinterpret_cast<const char *>(block.data() + pos), l);
    pos += l;
  }
  return true;
}

bool bgen_scan(const bgen_reader &r, const bgen_header_info &h,
               bgen_index *index, bgen_problem *p) {
  const std::size_t m = h.n_variants;
  try {
    index->block.resize(m);
    index->geno.resize(m);
    index->geno_len.resize(m);
    index->pos.resize(m);
    index->n_alleles.resize(m);
    index->chr.resize(m);
    index->a1.resize(m);
    index->a2.resize(m);
  } catch (const std::bad_alloc &) {
    return fail(p, bgen_memory, -1, "no memory for the index of the variants");
  }
  cursor c(r, static_cast<std::uint64_t>(h.offset) + 4);
  std::string id, rsid, chr;
  for (std::size_t v = 0; v < m; v++) {
    long long lv = static_cast<long long>(v);
    index->block[v] = static_cast<double>(c.at());
    std::uint32_t pos;
    std::uint16_t k;
    int a1 = 0, a2 = 0;
    bool ok;
    try {
      ok = take_identity(c, h, lv, &id, &rsid, &chr, &pos, &k, p,
                         [&](int i, const std::string &a) {
                           if (i == 0) a1 = index->allele_levels.of(a);
                           if (i == 1) a2 = index->allele_levels.of(a);
                         });
      if (ok) index->chr[v] = index->chr_levels.of(chr);
    } catch (const std::bad_alloc &) {
      return fail(p, bgen_memory, lv, "no memory for the variant's annotation");
    }
    if (!ok) return false;
    index->pos[v] = pos;
    index->n_alleles[v] = k;
    index->a1[v] = a1;
    index->a2[v] = a2;
    index->geno[v] = static_cast<double>(c.at());
    // Layout 1 without compression: 6 bytes per sample; otherwise a 4-byte
    // length and that many bytes.
    std::uint64_t glen = 6 * static_cast<std::uint64_t>(h.n_samples);
    if (h.layout != 1 || h.compression) {
      std::uint32_t cl;
      if (!take_u32(c, &cl, p, lv, "the genotype block")) return false;
      glen = 4 + static_cast<std::uint64_t>(cl);
      c.skip(glen - 4);
    } else {
      c.skip(glen);
    }
    index->geno_len[v] = static_cast<double>(glen);
    if (c.at() > r.size)
      return fail(p, bgen_truncated, lv,
                  "the genotype block runs past the end of the file");
  }
  return true;
}

bool bgen_variant_names(const bgen_reader &r, const bgen_header_info &h,
                        const double *block, const long long *variant,
                        std::size_t k, std::string *id, std::string *rsid,
                        bgen_problem *p) {
  // One cursor for all: variants near each other in the file share reads.
  cursor c(r, 0);
  std::string chr;
  std::uint32_t pos;
  std::uint16_t n_alleles;
  for (std::size_t j = 0; j < k; j++) {
    c.seek(static_cast<std::uint64_t>(block[j]));
    if (!take_identity(c, h, variant[j], id + j, rsid + j, &chr, &pos,
                       &n_alleles, p, [](int, const std::string &) {}))
      return false;
  }
  return true;
}

bool bgen_decode(const bgen_reader &r, const bgen_header_info &h,
                 const double *geno, const double *geno_len,
                 const int *n_alleles, const long long *variant,
                 std::size_t k, const int *rows, std::size_t n_out, double na,
                 double *out, int *usable, bgen_sums *sums, bgen_problem *p) {
  decode_buffers b;
  for (std::size_t j = 0; j < k; j++) {
    std::uint64_t at = static_cast<std::uint64_t>(geno[j]);
    std::uint64_t len = static_cast<std::uint64_t>(geno_len[j]);
    if (n_alleles[j] == 2 &&
        (at < b.raw_start || at + len > b.raw_start + b.raw_len) &&
        !read_span(r, geno, geno_len, j, k, variant[j], b, p))
      return false;
    if (!decode_one(h, geno[j], geno_len[j], n_alleles[j], variant[j], rows,
                    n_out, na, out + j * n_out, usable + j,
                    sums ? sums + j : nullptr, b, p))
      return false;
  }
  return true;
}

}  // namespace qvhost
