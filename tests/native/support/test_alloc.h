// Test-side allocators.
//
// transient: stands in for R's S_alloc when the library is linked without
// R. Every request is recorded (count and element size, counts of 0 and
// below included) and its storage, zero-filled, is kept until the test calls
// transient_release(), as R keeps it until the .C call returns.
//
// heap: the test binary is linked with --wrap=malloc, so every malloc made
// by library code passes through here. Requests are recorded while
// recording is on, and the k-th request (counting from 1) can be made to
// fail.
#ifndef QUOLVIN_TEST_ALLOC_H
#define QUOLVIN_TEST_ALLOC_H

#include <cstddef>
#include <vector>

namespace testalloc {

struct transient_request {
  long count;
  int size;
};

// Requests made since the last release, in order.
const std::vector<transient_request> &transient_requests();
// Frees every block handed out and forgets the requests.
void transient_release();
// Number of blocks currently held.
std::size_t transient_live();

// Starts recording heap requests; fail_at > 0 makes that request return
// null (and every later request succeed).
void heap_record(int fail_at = 0);
// Stops recording and returns the sizes requested, in order.
std::vector<std::size_t> heap_stop();
// Number of malloc'd blocks not yet freed since heap_record() (the test
// binary also wraps free).
long heap_outstanding();

}  // namespace testalloc

#endif
