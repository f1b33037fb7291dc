// Whether the heap can give a number of bytes now. Asked once at the start
// of a run: without any heap, not even an exception can be thrown (its
// object comes from the heap too), so that case is reported before
// anything is allocated.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace plat {

inline bool heap_available(std::size_t n) {
    void* volatile probe = std::malloc(n);  // volatile: the probe is not optimised away
    const bool ok = probe != nullptr;
    std::free(probe);
    return ok;
}

}  // namespace plat
