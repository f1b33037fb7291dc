// The AVX2 scan floor: per 32 bytes, signed compares for the lead range
// and the ranges that widen, one movemask each; the trail bytes as the
// kernels find them. Compiled with -mavx2 -mbmi -mpopcnt on x86-64.
#include "scan_floor.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include "widener/kernels/block_loop.h"
#include "widener/kernels/kernel.h"
#endif

namespace bench {

#if defined(__AVX2__)

bool scan_floor_available() { return qmwide::widen_kernel_available(qmwide::WidenKernel::avx2); }

namespace {

// The bytes c with first <= c <= last, for 0x80 <= first <= last (x is c
// with its top bit flipped, so that the range is a signed one).
__m256i in_high_range(__m256i x, int first, int last) {
    return _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(static_cast<char>(first - 0x80 - 1))),
                            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(last - 0x80 + 1)), x));
}

std::uint64_t bits(__m256i m, unsigned at) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(m))} << at;
}

}  // namespace

std::uint64_t scan_floor(const std::uint8_t* in, std::size_t n) {
    std::uint64_t count = 0;
    bool after_lead = false;
    for (std::size_t at = 0; at + qmwide::kernels::BLOCK <= n; at += qmwide::kernels::BLOCK) {
        std::uint64_t lead = 0, wide = 0;
        for (unsigned h = 0; h < 2; ++h) {
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at + 32 * h));
            const __m256i x = _mm256_xor_si256(c, _mm256_set1_epi8(static_cast<char>(0x80)));
            lead |= bits(_mm256_or_si256(in_high_range(x, 0x81, 0x9F), in_high_range(x, 0xE0, 0xFC)), 32 * h);
            const __m256i ascii = _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8(0x1F)),
                                                   _mm256_cmpgt_epi8(_mm256_set1_epi8(0x7F), c));
            wide |= bits(_mm256_or_si256(ascii, in_high_range(x, 0xA1, 0xDF)), 32 * h);
        }
        const std::uint64_t trail = qmwide::kernels::trail_mask(lead, after_lead);
        count += qmwide::kernels::count_bits(wide & ~trail);
        after_lead = ((lead & ~trail) >> (qmwide::kernels::BLOCK - 1)) != 0;
    }
    // The bytes after the last whole block, one at a time.
    for (std::size_t at = n - n % qmwide::kernels::BLOCK; at < n; ++at) {
        const unsigned c = in[at];
        if (after_lead)
            after_lead = false;
        else if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC))
            after_lead = true;
        else if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0xDF))
            ++count;
    }
    return count;
}

#else

bool scan_floor_available() { return false; }

std::uint64_t scan_floor(const std::uint8_t*, std::size_t) { return 0; }

#endif

}  // namespace bench
