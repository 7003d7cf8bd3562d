// Row-pointer arrays from R's transient allocator. S_alloc hands out
// zero-filled storage that R reclaims when the current .C call returns.
#include <R_ext/Memory.h>

#include "../matrix/transient.h"

namespace quolvin {

char *transient_alloc(long count, int size) { return S_alloc(count, size); }

}  // namespace quolvin
