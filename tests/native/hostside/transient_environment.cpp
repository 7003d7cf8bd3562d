// The host kernels' tests fit through the module, whose row-pointer arrays
// come from the test's stand-in for R's transient allocator. R reclaims
// them when its foreign call returns; here the last of them are handed
// back when the tests end, so that the leak checker of the sanitizer build
// sees only real leaks.
#include <gtest/gtest.h>

#include "test_alloc.h"

namespace {

class TransientStorage : public ::testing::Environment {
 public:
  void TearDown() override { testalloc::transient_release(); }
};

const ::testing::Environment *const transient_storage =
    ::testing::AddGlobalTestEnvironment(new TransientStorage);

}  // namespace
