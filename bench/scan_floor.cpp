// The AVX2 scan floor: per 32 bytes, the lead ranges and the ranges that
// widen (tables.h), one movemask each; the trail bytes as the kernels find
// them. Compiled with -mavx2 -mbmi -mpopcnt on x86-64.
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

using qmwide::kernels::ByteRange;

// The bytes of c in the range, with one subtraction and one unsigned
// compare, as the kernels test them.
__m256i in_range(__m256i c, ByteRange r) {
    const __m256i x = _mm256_sub_epi8(c, _mm256_set1_epi8(static_cast<char>(r.first)));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(static_cast<char>(r.last - r.first))), x);
}

__m256i in_ranges(__m256i c, const ByteRange (&r)[2]) { return _mm256_or_si256(in_range(c, r[0]), in_range(c, r[1])); }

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
            lead |= bits(in_ranges(c, qmwide::kernels::LEAD_RANGES), 32 * h);
            wide |= bits(in_ranges(c, qmwide::kernels::WIDE_RANGES), 32 * h);
        }
        const std::uint64_t trail = qmwide::kernels::trail_mask(lead, after_lead);
        count += qmwide::kernels::count_bits(wide & ~trail);
        after_lead = ((lead & ~trail) >> (qmwide::kernels::BLOCK - 1)) != 0;
    }
    // The bytes after the last whole block, one at a time.
    for (std::size_t at = n - n % qmwide::kernels::BLOCK; at < n; ++at) {
        const qmwide::kernels::Kind kind = qmwide::kernels::BYTES.kind[in[at]];
        if (after_lead)
            after_lead = false;
        else if (kind == qmwide::kernels::K_LEAD)
            after_lead = true;
        else if (kind == qmwide::kernels::K_WIDE)
            ++count;
    }
    return count;
}

#else

bool scan_floor_available() { return false; }

std::uint64_t scan_floor(const std::uint8_t*, std::size_t) { return 0; }

#endif

}  // namespace bench
