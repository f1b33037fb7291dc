// The AVX-512 kernel (BW, VBMI, VBMI2): a whole block in one register. The
// codes are looked up in 256-byte tables with vpermi2b, hi and lo bytes
// interleaved, and the bytes kept are packed together with vpcompressb.
// Compiled with -mavx512f -mavx512bw -mavx512vbmi -mavx512vbmi2 -mpopcnt.
#include <immintrin.h>

#include "block_loop.h"

namespace qmwide::kernels {
namespace {

// Where the bytes of hi and lo go when paired: hi[i] at 2i, lo[i] at 2i + 1,
// for the input bytes [0, 32) and [32, 64).
struct PairOrder {
    alignas(64) std::uint8_t at[2][64];
};

consteval PairOrder make_pair_order() {
    PairOrder t{};
    for (unsigned half = 0; half < 2; ++half) {
        for (unsigned j = 0; j < 64; ++j)
            t.at[half][j] = static_cast<std::uint8_t>(32 * half + j / 2 + (j % 2 ? 64 : 0));
    }
    return t;
}

constexpr PairOrder PAIR_ORDER = make_pair_order();

constexpr std::size_t PREFETCH_AHEAD = 4096;

struct Avx512 {
    using Block = __m512i;
    static constexpr bool DROPS_BYTES = true;

    // The block loop loads each block once, in order; the input a few
    // kilobytes on is asked for as it goes. The work per block leaves too few
    // loads in flight for the hardware's own prefetch to keep up with a text
    // read from memory. A prefetch never faults, past the end or not (the
    // address is reckoned as a number, not as a pointer past the buffer).
    static Block load(const std::uint8_t* in) {
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(in) + PREFETCH_AHEAD), _MM_HINT_T0);
        return _mm512_loadu_si512(in);
    }

    // c in r, unsigned.
    static std::uint64_t in_range(__m512i c, ByteRange r) {
        return _mm512_cmple_epu8_mask(_mm512_sub_epi8(c, _mm512_set1_epi8(static_cast<char>(r.first))),
                                      _mm512_set1_epi8(static_cast<char>(r.last - r.first)));
    }

    static std::uint64_t equals(__m512i c, std::uint8_t v) {
        return _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8(static_cast<char>(v)));
    }

    static BlockClasses classify(__m512i c) {
        BlockClasses m;
        m.lead = in_range(c, LEAD_RANGES[0]) | in_range(c, LEAD_RANGES[1]);
        m.wide = in_range(c, WIDE_RANGES[0]) | in_range(c, WIDE_RANGES[1]);
        m.cr = equals(c, CR);
        m.lf = equals(c, LF);
        m.ctrl_z = equals(c, CTRL_Z);
        return m;
    }

    static __m512i table_at(const std::uint8_t* table, __m512i c) {
        const __m512i low = _mm512_permutex2var_epi8(_mm512_load_si512(table), c, _mm512_load_si512(table + 64));
        const __m512i high =
            _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), c, _mm512_load_si512(table + 192));
        return _mm512_mask_blend_epi8(_mm512_movepi8_mask(c), low, high);
    }

    // hi is the byte itself where it gives one; the pairs (hi, lo) of the
    // 64 bytes are packed keeping every hi byte but those of `drop` and the
    // lo byte of each byte of `two`. The carry-less square of a mask puts
    // its bits at the even places: that of ~drop gives the hi bytes to
    // keep, that of `two`, moved up one, the lo bytes.
    static std::uint8_t* emit(__m512i c, std::uint64_t two, std::uint64_t drop, std::uint8_t* out) {
        const __m512i hi = _mm512_mask_blend_epi8(two, c, table_at(BYTES.hi, c));
        const __m512i lo = table_at(BYTES.lo, c);
        const __m128i masks = _mm_set_epi64x(static_cast<long long>(two), static_cast<long long>(~drop));
        const __m128i keep_hi = _mm_clmulepi64_si128(masks, masks, 0x00);
        const __m128i keep_lo = _mm_clmulepi64_si128(masks, masks, 0x11);
        const __m128i keep_both = _mm_or_si128(keep_hi, _mm_slli_epi64(keep_lo, 1));
        const std::uint64_t keep[2] = {static_cast<std::uint64_t>(_mm_cvtsi128_si64(keep_both)),
                                       static_cast<std::uint64_t>(_mm_extract_epi64(keep_both, 1))};
        std::uint8_t* d = out;
        for (unsigned half = 0; half < 2; ++half) {
            const __m512i pairs = _mm512_permutex2var_epi8(hi, _mm512_load_si512(PAIR_ORDER.at[half]), lo);
            _mm512_storeu_si512(d, _mm512_maskz_compress_epi8(keep[half], pairs));
            d += count_bits(keep[half]);
        }
        return d;
    }
};

}  // namespace

WidenStep widen_avx512(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead) {
    return widen_blocks<Avx512>(in, end, out, after_lead);
}

}  // namespace qmwide::kernels
