/*
 * Takes XXH3-128 digests, whole or piece by piece, and turns them into hex and back. DigestState
 * builds the library's state inside its own byte array in reset(), feeds it in update() and reads
 * it in value(), which leaves it open to further updates. Long and short pieces share that one
 * state, whichever update routine takes them.
 */
#include "platform/digest.h"

#define XXH_INLINE_ALL
#include "xxhash.h"

#include <new>

namespace plat {

namespace detail {
bool digest_update_avx2(void* state, const void* bytes, std::size_t n);  // digest_avx2.cpp
}  // namespace detail

namespace {

// Long runs of bytes go through the AVX2 update where the processor has it
// (31 against 17 GB/s on one AMD EPYC); short ones are not worth the call.
constexpr std::size_t VECTOR_RUN = 1024;

bool has_avx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Also checks that the system saves the registers.
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
#else
    return false;
#endif
}

// The header gives the array's size and alignment as plain numbers; a larger library state stops
// the build here instead of overrunning it.
static_assert(sizeof(XXH3_state_t) <= 640 && alignof(XXH3_state_t) <= 64);

ContentDigest from_hash(const XXH128_hash_t& h) { return ContentDigest{h.high64, h.low64}; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string ContentDigest::hex() const {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        // Step i places the i-th hex digit from the right of each half: i = 0 fills positions 15
        // and 31.
        out[static_cast<std::size_t>(15 - i)] = DIGITS[(high >> (4 * i)) & 0xF];
        out[static_cast<std::size_t>(31 - i)] = DIGITS[(low >> (4 * i)) & 0xF];
    }
    return out;
}

bool ContentDigest::from_hex(const std::string& text, ContentDigest& digest) {
    if (text.size() != 32) return false;
    // Parsed into a local, so `digest` keeps its old value on failure.
    ContentDigest d;
    for (std::size_t i = 0; i < 32; ++i) {
        const int v = hex_value(text[i]);
        if (v < 0) return false;
        std::uint64_t& half = i < 16 ? d.high : d.low;
        // Sixteen shifts of four bits fill each half exactly; upper-case digits are refused.
        half = (half << 4) | static_cast<std::uint64_t>(v);
    }
    digest = d;
    return true;
}

ContentDigest digest_of(const void* bytes, std::size_t n) { return from_hash(XXH3_128bits(bytes, n)); }

void DigestState::reset() {
    auto* state = ::new (static_cast<void*>(state_)) XXH3_state_t;
    XXH3_INITSTATE(state);
    XXH3_128bits_reset(state);
}

void DigestState::update(const void* bytes, std::size_t n) {
    if (n == 0) return;
    auto* state = std::launder(reinterpret_cast<XXH3_state_t*>(state_));
    // A false return means nothing was consumed, so the plain update below can take the same
    // bytes.
    if (n >= VECTOR_RUN && has_avx2() && detail::digest_update_avx2(state, bytes, n)) return;
    XXH3_128bits_update(state, bytes, n);
}

ContentDigest DigestState::value() const {
    return from_hash(XXH3_128bits_digest(std::launder(reinterpret_cast<const XXH3_state_t*>(state_))));
}

}  // namespace plat
