// .Call glue of the BGEN reader (bgen.h).
//
// Every routine opens the file, does its work and closes the file before
// it allocates an R object that could fail, so that no R error leaves a
// file open. A malformed file is not an R error here: the routine returns
// list(error = message, variant = one-based variant or NA), from which the
// R side raises its classed condition naming the file.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "../bgen.h"
#include "glue.h"

namespace {

const char *path_of(SEXP path, const char *routine) {
  if (TYPEOF(path) != STRSXP || Rf_xlength(path) != 1 ||
      STRING_ELT(path, 0) == NA_STRING)
    Rf_error("%s: 'path' must be one file name", routine);
  return R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
}

SEXP problem_list(const qvhost::bgen_problem &p) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(nm, 0, Rf_mkChar("error"));
  SET_STRING_ELT(nm, 1, Rf_mkChar("variant"));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  SET_VECTOR_ELT(out, 0, Rf_mkString(p.message.c_str()));
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(p.variant < 0 ? NA_REAL
                                       : static_cast<double>(p.variant) + 1));
  UNPROTECT(2);
  return out;
}

SEXP strings(const std::vector<std::string> &v) {
  SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(v.size())));
  for (std::size_t i = 0; i < v.size(); i++)
    SET_STRING_ELT(out, static_cast<R_xlen_t>(i),
                   Rf_mkCharLenCE(v[i].data(), static_cast<int>(v[i].size()),
                                  CE_UTF8));
  UNPROTECT(1);
  return out;
}

SEXP reals(const std::vector<double> &v) {
  SEXP out = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
  if (!v.empty()) std::copy(v.begin(), v.end(), REAL(out));
  return out;
}

SEXP ints(const std::vector<int> &v) {
  SEXP out = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(v.size()));
  if (!v.empty()) std::copy(v.begin(), v.end(), INTEGER(out));
  return out;
}

// The header as the numeric vector handed back and forth with R: offset,
// header length, variants, samples, compression, layout, sample ids.
SEXP header_vector(const qvhost::bgen_header_info &h) {
  SEXP out = Rf_allocVector(REALSXP, 7);
  double *v = REAL(out);
  v[0] = h.offset;
  v[1] = h.header_len;
  v[2] = h.n_variants;
  v[3] = h.n_samples;
  v[4] = h.compression;
  v[5] = h.layout;
  v[6] = h.sample_ids;
  return out;
}

qvhost::bgen_header_info header_of(SEXP header, const char *routine) {
  if (TYPEOF(header) != REALSXP || Rf_xlength(header) != 7)
    Rf_error("%s: 'header' must be the reader's header vector", routine);
  const double *v = REAL(header);
  qvhost::bgen_header_info h;
  h.offset = static_cast<std::uint32_t>(v[0]);
  h.header_len = static_cast<std::uint32_t>(v[1]);
  h.n_variants = static_cast<std::uint32_t>(v[2]);
  h.n_samples = static_cast<std::uint32_t>(v[3]);
  h.compression = static_cast<int>(v[4]);
  h.layout = static_cast<int>(v[5]);
  h.sample_ids = v[6] != 0;
  if ((h.layout != 1 && h.layout != 2) || h.compression < 0 ||
      h.compression > 2 || h.n_samples > INT_MAX)
    Rf_error("%s: 'header' must be the reader's header vector", routine);
  return h;
}

SEXP named(SEXP list, const char **names, int n) {
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
  for (int i = 0; i < n; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(list, R_NamesSymbol, nm);
  UNPROTECT(1);
  return list;
}

}  // namespace

// qvh_bgen_index(path): the header, the sample ids of the file's block (or
// NULL) and the index of one scan of the variant blocks: block, geno and
// geno_len (file offsets and lengths, doubles), pos, n_alleles, and chr, a1
// and a2 as codes into chr_levels and allele_levels.
extern "C" SEXP qvh_bgen_index(SEXP path) {
  const char *routine = "qvh_bgen_index";
  const char *file = path_of(path, routine);
  qvhost::bgen_problem p;
  qvhost::bgen_reader r;
  qvhost::bgen_header_info h;
  std::vector<std::string> ids;
  qvhost::bgen_index index;
  bool ok = qvhost::bgen_open(file, &r, &p);
  if (ok) {
    ok = qvhost::bgen_read_header(r, &h, &p) &&
         (!h.sample_ids || qvhost::bgen_read_sample_ids(r, h, &ids, &p)) &&
         qvhost::bgen_scan(r, h, &index, &p);
    qvhost::bgen_close(&r);
  }
  if (!ok) return problem_list(p);
  const char *names[] = {"header", "sample_ids", "block", "geno", "geno_len",
                         "pos", "n_alleles", "chr", "a1", "a2",
                         "chr_levels", "allele_levels"};
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 12));
  named(out, names, 12);
  SET_VECTOR_ELT(out, 0, header_vector(h));
  if (h.sample_ids) SET_VECTOR_ELT(out, 1, strings(ids));
  SET_VECTOR_ELT(out, 2, reals(index.block));
  SET_VECTOR_ELT(out, 3, reals(index.geno));
  SET_VECTOR_ELT(out, 4, reals(index.geno_len));
  SET_VECTOR_ELT(out, 5, reals(index.pos));
  SET_VECTOR_ELT(out, 6, ints(index.n_alleles));
  SET_VECTOR_ELT(out, 7, ints(index.chr));
  SET_VECTOR_ELT(out, 8, ints(index.a1));
  SET_VECTOR_ELT(out, 9, ints(index.a2));
  SET_VECTOR_ELT(out, 10, strings(index.chr_levels.levels));
  SET_VECTOR_ELT(out, 11, strings(index.allele_levels.levels));
  UNPROTECT(1);
  return out;
}

// qvh_bgen_names(path, header, block, variant): the variant ids and rsids
// of the blocks at the file offsets 'block' (variant: their one-based
// numbers, for the messages), as list(id, rsid).
extern "C" SEXP qvh_bgen_names(SEXP path, SEXP header, SEXP block,
                               SEXP variant) {
  const char *routine = "qvh_bgen_names";
  const char *file = path_of(path, routine);
  qvhost::bgen_header_info h = header_of(header, routine);
  if (TYPEOF(block) != REALSXP || TYPEOF(variant) != REALSXP ||
      Rf_xlength(block) != Rf_xlength(variant))
    Rf_error("%s: 'block' and 'variant' must be doubles of one length", routine);
  R_xlen_t k = Rf_xlength(block);
  std::vector<std::string> id(static_cast<std::size_t>(k)),
      rsid(static_cast<std::size_t>(k));
  std::vector<long long> vars(static_cast<std::size_t>(k));
  for (R_xlen_t j = 0; j < k; j++)
    vars[j] = static_cast<long long>(REAL(variant)[j]) - 1;
  qvhost::bgen_problem p;
  qvhost::bgen_reader r;
  bool ok = qvhost::bgen_open(file, &r, &p);
  if (ok) {
    ok = qvhost::bgen_variant_names(r, h, REAL(block), vars.data(),
                                    static_cast<std::size_t>(k), id.data(),
                                    rsid.data(), &p);
    qvhost::bgen_close(&r);
  }
  if (!ok) return problem_list(p);
  const char *names[] = {"id", "rsid"};
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  named(out, names, 2);
  SET_VECTOR_ELT(out, 0, strings(id));
  SET_VECTOR_ELT(out, 1, strings(rsid));
  UNPROTECT(1);
  return out;
}

// qvh_bgen_read(path, header, geno, geno_len, n_alleles, variant, rows,
// sums): the dosages of the second allele of k variants (their genotype
// offsets, lengths and allele counts from the index; variant their
// one-based numbers) for the samples 'rows' (one-based, in that order;
// NULL for all). Returns list(dosage = n_out x k matrix, usable = k
// logicals, sums = 3 x k matrix of observed count, dosage sum and variance
// sum, or NULL when sums is FALSE).
extern "C" SEXP qvh_bgen_read(SEXP path, SEXP header, SEXP geno,
                              SEXP geno_len, SEXP n_alleles, SEXP variant,
                              SEXP rows, SEXP sums) {
  const char *routine = "qvh_bgen_read";
  const char *file = path_of(path, routine);
  qvhost::bgen_header_info h = header_of(header, routine);
  R_xlen_t k = Rf_xlength(geno);
  if (TYPEOF(geno) != REALSXP || TYPEOF(geno_len) != REALSXP ||
      TYPEOF(n_alleles) != INTSXP || TYPEOF(variant) != REALSXP ||
      Rf_xlength(geno_len) != k || Rf_xlength(n_alleles) != k ||
      Rf_xlength(variant) != k || k > INT_MAX)
    Rf_error("%s: the index vectors must be of one length and type", routine);
  if (TYPEOF(sums) != LGLSXP || Rf_xlength(sums) != 1 ||
      LOGICAL(sums)[0] == NA_LOGICAL)
    Rf_error("%s: 'sums' must be TRUE or FALSE", routine);
  for (R_xlen_t j = 0; j < k; j++)
    if (!(REAL(geno)[j] >= 0 && REAL(geno_len)[j] >= 0))
      Rf_error("%s: offsets must be non-negative", routine);
  R_xlen_t n_out = h.n_samples;
  const int *index = nullptr;
  if (!Rf_isNull(rows))
    index = qvhost::zero_based(rows, h.n_samples, routine, "rows", &n_out);
  long long *vars = reinterpret_cast<long long *>(
      R_alloc(k > 0 ? k : 1, sizeof(long long)));
  for (R_xlen_t j = 0; j < k; j++)
    vars[j] = static_cast<long long>(REAL(variant)[j]) - 1;
  bool with_sums = LOGICAL(sums)[0] != 0;
  const char *names[] = {"dosage", "usable", "sums"};
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  named(out, names, 3);
  SET_VECTOR_ELT(out, 0, Rf_allocMatrix(REALSXP, static_cast<int>(n_out),
                                        static_cast<int>(k)));
  SET_VECTOR_ELT(out, 1, Rf_allocVector(LGLSXP, k));
  qvhost::bgen_sums *s = nullptr;
  if (with_sums) {
    SET_VECTOR_ELT(out, 2, Rf_allocMatrix(REALSXP, 3, static_cast<int>(k)));
    s = reinterpret_cast<qvhost::bgen_sums *>(
        R_alloc(k > 0 ? k : 1, sizeof(qvhost::bgen_sums)));
  }
  qvhost::bgen_problem p;
  qvhost::bgen_reader r;
  bool ok = qvhost::bgen_open(file, &r, &p);
  if (ok) {
    ok = qvhost::bgen_decode(r, h, REAL(geno), REAL(geno_len),
                             INTEGER(n_alleles), vars,
                             static_cast<std::size_t>(k), index,
                             static_cast<std::size_t>(n_out), NA_REAL,
                             REAL(VECTOR_ELT(out, 0)),
                             LOGICAL(VECTOR_ELT(out, 1)), s, &p);
    qvhost::bgen_close(&r);
  }
  if (!ok) {
    UNPROTECT(1);
    return problem_list(p);
  }
  if (with_sums) {
    double *m = REAL(VECTOR_ELT(out, 2));
    for (R_xlen_t j = 0; j < k; j++) {
      m[3 * j] = s[j].n;
      m[3 * j + 1] = s[j].dosage;
      m[3 * j + 2] = s[j].variance;
    }
  }
  UNPROTECT(1);
  return out;
}
