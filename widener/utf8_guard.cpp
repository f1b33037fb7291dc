#include "utf8_guard.h"

#include <cstddef>
#include <cstring>

namespace qmwide {

namespace {

constexpr std::size_t ASCII_RUN = 64;

#if defined(__GNUC__) || defined(__clang__)
// Sixteen bytes in a vector register of whatever instruction set the
// program is built for (SSE2 on x86-64, Advanced SIMD on aarch64).
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Words2 = std::uint64_t __attribute__((vector_size(16)));

inline Bytes16 bytes16_at(const std::uint8_t* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether the ASCII_RUN bytes at p are all ASCII: ORed sixteen at a time
// and tested for a high bit.
inline bool all_ascii(const std::uint8_t* p) {
    const Bytes16 any = (bytes16_at(p) | bytes16_at(p + 16)) | (bytes16_at(p + 32) | bytes16_at(p + 48));
    const Words2 words = reinterpret_cast<Words2>(any);
    return ((words[0] | words[1]) & 0x8080808080808080ULL) == 0;
}
#else
inline std::uint64_t word_at(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline bool all_ascii(const std::uint8_t* p) {
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < ASCII_RUN; i += 8) any |= word_at(p + i);
    return (any & 0x8080808080808080ULL) == 0;
}
#endif

// What a byte at the start of a character begins: the sequence's length
// (0: none) and the range its second byte must lie in.
struct Lead {
    unsigned length;
    std::uint8_t low, high;
};

constexpr Lead lead_of(std::uint8_t c) {
    // C0 and C1 would begin overlong forms of ASCII; F5-FF begin nothing.
    if (c < 0xC2 || c > 0xF4) return {0, 0, 0};
    if (c < 0xE0) return {2, 0x80, 0xBF};
    // E0 below A0 and F0 below 90: overlong; ED above 9F: surrogates; F4
    // above 8F: past U+10FFFF.
    if (c < 0xF0)
        return {3, c == 0xE0 ? std::uint8_t{0xA0} : std::uint8_t{0x80},
                c == 0xED ? std::uint8_t{0x9F} : std::uint8_t{0xBF}};
    return {4, c == 0xF0 ? std::uint8_t{0x90} : std::uint8_t{0x80},
            c == 0xF4 ? std::uint8_t{0x8F} : std::uint8_t{0xBF}};
}

constexpr bool is_continuation(std::uint8_t c) { return (c & 0xC0) == 0x80; }

}  // namespace

const std::uint8_t* Utf8Guard::finish_sequence(const std::uint8_t* p, const std::uint8_t* const end) {
    while (pending_ != 0 && p != end) {
        const std::uint8_t c = *p++;
        if (c < low_ || c > high_) {
            utf8_ = false;
            return end;
        }
        low_ = 0x80;
        high_ = 0xBF;
        --pending_;
    }
    return p;
}

void Utf8Guard::look(const std::uint8_t* p, const std::uint8_t* const end) {
    if (utf8_) p = finish_sequence(p, end);
    while (utf8_ && p != end) {
        while (static_cast<std::size_t>(end - p) >= ASCII_RUN && all_ascii(p)) p += ASCII_RUN;
        if (p == end) return;
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const Lead lead = lead_of(*p);
        if (lead.length == 0) {
            utf8_ = false;
            return;
        }
        long_seen_ = long_seen_ || lead.length >= 3;
        if (static_cast<std::size_t>(end - p) >= lead.length) {
            // The whole sequence is here.
            if (p[1] < lead.low || p[1] > lead.high || (lead.length >= 3 && !is_continuation(p[2])) ||
                (lead.length == 4 && !is_continuation(p[3]))) {
                utf8_ = false;
                return;
            }
            p += lead.length;
            continue;
        }
        // The piece ends inside it: the rest comes with the next piece.
        pending_ = lead.length - 1;
        low_ = lead.low;
        high_ = lead.high;
        p = finish_sequence(p + 1, end);
    }
}

}  // namespace qmwide
