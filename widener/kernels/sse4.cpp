// The SSE4.1 kernel: 16 bytes at a time. Classifies with compares, looks
// the full-width codes up in 16-byte rows with pshufb and packs each 8
// input bytes with one pshufb whose order comes from a table keyed by the
// bytes that give two. Compiled with -msse4.1.
#include <smmintrin.h>

#include "block_loop.h"

namespace qmwide::kernels {
namespace {

struct Sse4 {
    static constexpr bool DROPS_BYTES = false;

    struct Block {
        __m128i part[BLOCK / 16];
    };

    static Block load(const std::uint8_t* in) {
        Block b;
        for (unsigned p = 0; p < BLOCK / 16; ++p)
            b.part[p] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * p));
        return b;
    }

    static __m128i splat(std::uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }

    // c in r, unsigned.
    static __m128i in_range(__m128i c, ByteRange r) {
        const __m128i x = _mm_sub_epi8(c, splat(r.first));
        return _mm_cmpeq_epi8(_mm_min_epu8(x, splat(static_cast<std::uint8_t>(r.last - r.first))), x);
    }

    static std::uint64_t bits(__m128i m, unsigned at) {
        return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(m))} << at;
    }

    static BlockClasses classify(const Block& b) {
        BlockClasses m;
        for (unsigned p = 0; p < BLOCK / 16; ++p) {
            const __m128i c = b.part[p];
            const unsigned at = 16 * p;
            m.lead |= bits(_mm_or_si128(in_range(c, LEAD_RANGES[0]), in_range(c, LEAD_RANGES[1])), at);
            m.wide |= bits(_mm_or_si128(in_range(c, WIDE_RANGES[0]), in_range(c, WIDE_RANGES[1])), at);
            m.cr |= bits(_mm_cmpeq_epi8(c, splat(CR)), at);
            m.lf |= bits(_mm_cmpeq_epi8(c, splat(LF)), at);
            m.ctrl_z |= bits(_mm_cmpeq_epi8(c, splat(CTRL_Z)), at);
        }
        return m;
    }

    static __m128i row(const std::uint8_t* r) { return _mm_load_si128(reinterpret_cast<const __m128i*>(r)); }

    // What the 16 bytes c give when they give two: hi and lo.
    static void look_up(__m128i c, __m128i& hi, __m128i& lo) {
        const __m128i sixteen = splat(16);
        __m128i x = _mm_sub_epi8(c, splat(16 * FIRST_ROWS[0]));
        __m128i ascii = _mm_setzero_si128();
        for (unsigned k = 0; k < ASCII_ROWS; ++k, x = _mm_sub_epi8(x, sixteen))
            ascii = _mm_xor_si128(ascii, _mm_shuffle_epi8(row(ROWS.ascii[k]), x));
        x = _mm_sub_epi8(c, splat(16 * FIRST_ROWS[1]));
        __m128i kana = _mm_setzero_si128();
        for (unsigned k = 0; k < KANA_ROWS; ++k, x = _mm_sub_epi8(x, sixteen))
            kana = _mm_xor_si128(kana, _mm_shuffle_epi8(row(ROWS.kana[k]), x));
        lo = _mm_blendv_epi8(ascii, kana, c);  // the top bit of c picks the kana rows
        const __m128i nibble = splat(0x0F);
        const __m128i low = _mm_shuffle_epi8(row(ROWS.hi_by_low), _mm_and_si128(c, nibble));
        const __m128i high = _mm_shuffle_epi8(row(ROWS.hi_by_high), _mm_and_si128(_mm_srli_epi16(c, 4), nibble));
        const __m128i outside = _mm_cmpeq_epi8(_mm_and_si128(low, high), _mm_setzero_si128());
        // 1 for ASCII, 2 for kana: 1 minus (c < 0 as signed, -1).
        const __m128i step = _mm_sub_epi8(splat(1), _mm_cmpgt_epi8(_mm_setzero_si128(), c));
        hi = _mm_add_epi8(splat(HI_BASE), _mm_andnot_si128(outside, step));
        const __m128i is_lf = _mm_cmpeq_epi8(c, splat(LF));
        hi = _mm_blendv_epi8(hi, splat(CR), is_lf);
        lo = _mm_blendv_epi8(lo, splat(LF), is_lf);
    }

    // A byte of all ones for each set bit of the 16 bits of m.
    static __m128i byte_mask(unsigned m) {
        const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(m)),
                                                _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
        const __m128i bit = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
        return _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
    }

    // hi in [0, 8) and lo in [8, 16) of pairs, packed by m.
    static std::uint8_t* pack8(__m128i pairs, unsigned m, std::uint8_t* d) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(pairs, row(PACK.order[m])));
        return d + PACK.length[m];
    }

    static std::uint8_t* emit(const Block& b, std::uint64_t two, std::uint8_t* out) {
        std::uint8_t* d = out;
        for (unsigned p = 0; p < BLOCK / 16; ++p) {
            const __m128i c = b.part[p];
            const auto m = static_cast<unsigned>(two >> (16 * p)) & 0xFFFFU;
            __m128i hi, lo;
            look_up(c, hi, lo);
            hi = _mm_blendv_epi8(c, hi, byte_mask(m));
            d = pack8(_mm_unpacklo_epi64(hi, lo), m & 0xFF, d);
            d = pack8(_mm_unpackhi_epi64(hi, lo), m >> 8, d);
        }
        return d;
    }
};

}  // namespace

WidenStep widen_sse4(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead) {
    return widen_blocks<Sse4>(in, end, out, after_lead);
}

}  // namespace qmwide::kernels
