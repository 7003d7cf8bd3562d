// Transient storage for row-pointer arrays.
//
// dmatrix obtains its row-pointer arrays here. In the R module this is R's
// S_alloc (host.cpp): zero-filled storage for count * size
// bytes that R reclaims when the .C call during which it was obtained
// returns. A harness that links the library without R supplies its own
// definition with the same promise: zero-filled, valid at least until the
// outermost library call returns, and never released by the library.
#ifndef QUOLVIN_MATRIX_TRANSIENT_H
#define QUOLVIN_MATRIX_TRANSIENT_H

namespace quolvin {

// Returns storage for count elements of size bytes each. Every count is
// passed through as it is, 0 and negative counts included; what comes back
// for those is the allocator's business.
char *transient_alloc(long count, int size);

}  // namespace quolvin

#endif
