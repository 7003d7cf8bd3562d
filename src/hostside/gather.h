// Chunk gather: the rows of a block of candidate columns, in the screen's
// time order, into a column-major double chunk.
//
// The screen fits its subjects sorted by time, so every chunk of candidates
// is read through a row order. These kernels copy, with no arithmetic: a
// double is copied as its bits (NaN payloads included), an integer or
// logical value is converted to double exactly, and the integer NA code is
// written as the caller's NA double.
#ifndef QUOLVIN_HOSTSIDE_GATHER_H
#define QUOLVIN_HOSTSIDE_GATHER_H

#include <cstddef>

namespace qvhost {

// gather_double / gather_int: out[i + j*n_out] = src[rows[i] + cols[j]*n_src]
//
//   src     in   column-major n_src x (at least max(cols)+1) source matrix
//   n_src   in   rows of src (its column stride), >= 0
//   rows    in   n_out zero-based row indices, each in [0, n_src)
//   n_out   in   rows of the chunk
//   cols    in   k zero-based column indices of src
//   k       in   columns of the chunk
//   out     out  column-major n_out x k chunk
//   na_code in   (gather_int) the integer that codes a missing value
//   na      in   (gather_int) the double written for it
//
// The caller guarantees the index ranges; nothing is checked here.
void gather_double(const double *src, std::size_t n_src, const int *rows,
                   std::size_t n_out, const int *cols, std::size_t k,
                   double *out);
void gather_int(const int *src, std::size_t n_src, const int *rows,
                std::size_t n_out, const int *cols, std::size_t k, int na_code,
                double na, double *out);

}  // namespace qvhost

#endif
