/*
 * Counts and measures each request, returns null when fail_in runs down to zero, and otherwise
 * allocates without throwing.
 */
#include "platform/testing/alloc_faults.h"

#include <new>

namespace plat {

std::uint8_t* allocate_bytes(std::size_t n) noexcept {
    ++AllocFaults::requests;
    if (n > AllocFaults::largest) AllocFaults::largest = n;
    if (AllocFaults::fail_in > 0 && --AllocFaults::fail_in == 0) return nullptr;
    return new (std::nothrow) std::uint8_t[n];
}

}  // namespace plat
