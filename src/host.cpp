// The module's tie to R. dmatrix takes its row-pointer arrays from R's
// transient allocator S_alloc: zero-filled storage that R reclaims by itself
// when the current .C call returns. This is the only file that includes an
// R header; the native build links a stand-in instead.
#include <R_ext/Memory.h>

#include "matrix/transient.h"

namespace quolvin {

char *transient_alloc(long count, int size) { return S_alloc(count, size); }

}  // namespace quolvin
