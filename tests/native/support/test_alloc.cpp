#include "test_alloc.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "../../../src/matrix/transient.h"

extern "C" void *__real_malloc(std::size_t size);
extern "C" void __real_free(void *p);

namespace {

std::vector<testalloc::transient_request> g_requests;
std::vector<void *> g_blocks;

bool g_heap_recording = false;
int g_heap_fail_at = 0;
std::vector<std::size_t> g_heap_sizes;
std::set<void *> *g_heap_live = nullptr;

}  // namespace

namespace quolvin {

char *transient_alloc(long count, int size) {
  g_requests.push_back({count, size});
  // Like R, hand out something for every request; a count of 0 or less
  // gets a small block that must not be read.
  std::size_t bytes = 16;
  if (count > 0 && size > 0)
    bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
  void *p = std::calloc(1, bytes);
  if (!p) std::abort();
  g_blocks.push_back(p);
  return static_cast<char *>(p);
}

}  // namespace quolvin

namespace testalloc {

const std::vector<transient_request> &transient_requests() {
  return g_requests;
}

void transient_release() {
  for (void *p : g_blocks) std::free(p);
  g_blocks.clear();
  g_requests.clear();
}

std::size_t transient_live() { return g_blocks.size(); }

void heap_record(int fail_at) {
  g_heap_sizes.clear();
  g_heap_fail_at = fail_at;
  if (!g_heap_live) g_heap_live = new std::set<void *>();
  g_heap_live->clear();
  g_heap_recording = true;
}

std::vector<std::size_t> heap_stop() {
  g_heap_recording = false;
  g_heap_fail_at = 0;
  return g_heap_sizes;
}

long heap_outstanding() {
  return g_heap_live ? static_cast<long>(g_heap_live->size()) : 0;
}

}  // namespace testalloc

extern "C" void *__wrap_malloc(std::size_t size) {
  if (!g_heap_recording) return __real_malloc(size);
  // Bookkeeping below allocates through operator new, which does not pass
  // through this wrapper (it lives in the shared C++ runtime).
  g_heap_recording = false;
  g_heap_sizes.push_back(size);
  void *p = nullptr;
  if (static_cast<int>(g_heap_sizes.size()) != g_heap_fail_at) {
    p = __real_malloc(size);
    if (p) g_heap_live->insert(p);
  }
  g_heap_recording = true;
  return p;
}

extern "C" void __wrap_free(void *p) {
  if (g_heap_recording && p) {
    g_heap_recording = false;
    g_heap_live->erase(p);
    g_heap_recording = true;
  }
  __real_free(p);
}
