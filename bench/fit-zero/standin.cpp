// Stand-in for the host's transient allocator, for the fit-zero harness:
// zero-filled blocks kept until the harness releases them all, as R keeps
// S_alloc storage until the .C call returns.
#include <cstdlib>
#include <vector>

namespace quolvin {

static std::vector<void *> held;

char *transient_alloc(long count, int size) {
  const long bytes = count > 0 && size > 0 ? count * size : 1;
  void *p = std::calloc(1, static_cast<std::size_t>(bytes));
  held.push_back(p);
  return static_cast<char *>(p);
}

}  // namespace quolvin

extern "C" __attribute__((visibility("default"))) void bench_release() {
  for (void *p : quolvin::held) std::free(p);
  quolvin::held.clear();
}
