// The buffers' allocator in the tests: the heap, with a seam that makes the
// n-th request fail. Linked instead of platform/heap.cpp, never into the
// programs.
#pragma once

#include "platform/buffer.h"

namespace plat {

struct AllocFaults {
    // When positive, counts down with every request; the request that
    // brings it to zero fails.
    static inline long fail_in = 0;
    static inline long requests = 0;
    // The largest request since it was last set to 0.
    static inline std::size_t largest = 0;
};

}  // namespace plat
