// The digest's update for processors with AVX2: this file is compiled with
// -mavx2 on x86-64 (CMakeLists.txt), and digest.cpp calls it only where the
// processor has AVX2. Built without it, it only says so. The hash's state
// and result are those of the plain build.
#include <cstddef>

namespace plat::detail {

// False, and nothing done, where this build has no AVX2 update.
bool digest_update_avx2(void* state, const void* bytes, std::size_t n);

}  // namespace plat::detail

#if defined(__AVX2__)
#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_AVX2
#include "xxhash.h"

bool plat::detail::digest_update_avx2(void* state, const void* bytes, std::size_t n) {
    XXH3_128bits_update(static_cast<XXH3_state_t*>(state), bytes, n);
    return true;
}
#else
bool plat::detail::digest_update_avx2(void*, const void*, std::size_t) { return false; }
#endif
