// The buffers' allocator in the programs: the heap, nothing else.
#include "buffer.h"

#include <new>

namespace plat {

std::uint8_t* allocate_bytes(std::size_t n) noexcept { return new (std::nothrow) std::uint8_t[n]; }

}  // namespace plat
