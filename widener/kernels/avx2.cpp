// The AVX2 kernel: 32 bytes at a time, as the SSE4.1 kernel does it in
// registers twice as wide; no pdep or pext (microcoded and slow on AMD
// processors before Zen 3). Compiled with -mavx2 -mpopcnt.
#include <immintrin.h>

#include "block_loop.h"
#include "entries.h"

namespace qmwide::kernels {
namespace {

// The instruction-set type widen_blocks runs on: classify turns a block into bit masks, plan_block
// decides from them, and emit writes the block when nothing in it stops.
struct Avx2 {
    // emit can give a byte one or two bytes but never none, so a CR that has to vanish stops the
    // block and goes through widen_bytes.
    static constexpr bool DROPS_BYTES = false;

    struct Block {
        __m256i half[2];
    };

    static Block load(const std::uint8_t* in) {
        return {{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)),
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32))}};
    }

    static __m256i splat(std::uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }

    // c in r, unsigned.
    static __m256i in_range(__m256i c, ByteRange r) {
        // AVX2 has no unsigned byte compare, so the subtraction wraps bytes below the range to
        // large values and the minimum tests x <= last - first. For a range 0x81 to 0x9F, 0x40
        // becomes 0xBF, above 0x1E, and fails.
        const __m256i x = _mm256_sub_epi8(c, splat(r.first));
        return _mm256_cmpeq_epi8(_mm256_min_epu8(x, splat(static_cast<std::uint8_t>(r.last - r.first))), x);
    }

    static std::uint64_t bits(__m256i m, unsigned at) {
        // The cast to 32 bits comes before the widening: a match in byte 31 makes the int
        // negative, and sign extension would set the upper 32 bits too.
        return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(m))} << at;
    }

    static BlockClasses classify(const Block& b) {
        BlockClasses m;
        for (unsigned h = 0; h < 2; ++h) {
            const __m256i c = b.half[h];
            const unsigned at = 32 * h;
            m.lead |= bits(_mm256_or_si256(in_range(c, LEAD_RANGES[0]), in_range(c, LEAD_RANGES[1])), at);
            m.wide |= bits(_mm256_or_si256(in_range(c, WIDE_RANGES[0]), in_range(c, WIDE_RANGES[1])), at);
            m.cr |= bits(_mm256_cmpeq_epi8(c, splat(CR)), at);
            m.lf |= bits(_mm256_cmpeq_epi8(c, splat(LF)), at);
            m.ctrl_z |= bits(_mm256_cmpeq_epi8(c, splat(CTRL_Z)), at);
        }
        return m;
    }

    // An aligned load, so p must be on a 32-byte boundary. Shuffles work within 16-byte lanes, so
    // a table row has to be present in both halves.
    static __m256i load32(const std::uint8_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }

    // What the 32 bytes c give when they give two: hi and lo (see RowTables).
    static void look_up(__m256i c, __m256i& hi, __m256i& lo) {
        const __m256i sixteen = splat(16);
        __m256i x = _mm256_sub_epi8(c, splat(16 * FIRST_ROWS[0]));
        __m256i ascii = _mm256_setzero_si256();
        // The shuffle gives zero only once x has gone negative; before that it uses the low four
        // bits. A byte in row 2 thus collects rows 0, 1 and 2, so each stored row must be the XOR
        // of its codes with those of the row before.
        for (unsigned k = 0; k < ASCII_ROWS; ++k, x = _mm256_sub_epi8(x, sixteen))
            ascii = _mm256_xor_si256(ascii, _mm256_shuffle_epi8(load32(ROWS.ascii[k]), x));
        x = _mm256_sub_epi8(c, splat(16 * FIRST_ROWS[1]));
        __m256i kana = _mm256_setzero_si256();
        for (unsigned k = 0; k < KANA_ROWS; ++k, x = _mm256_sub_epi8(x, sixteen))
            kana = _mm256_xor_si256(kana, _mm256_shuffle_epi8(load32(ROWS.kana[k]), x));
        lo = _mm256_blendv_epi8(ascii, kana, c);  // the top bit of c picks the kana rows
        const __m256i nibble = splat(0x0F);
        const __m256i low = _mm256_shuffle_epi8(load32(ROWS.hi_by_low), _mm256_and_si256(c, nibble));
        const __m256i high =
            _mm256_shuffle_epi8(load32(ROWS.hi_by_high), _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble));
        // A byte takes the step only if its two nibble entries share a bit; the others get HI_BASE
        // alone.
        const __m256i outside = _mm256_cmpeq_epi8(_mm256_and_si256(low, high), _mm256_setzero_si256());
        // 1 for ASCII, 2 for kana: 1 minus (c < 0 as signed, -1).
        const __m256i step = _mm256_sub_epi8(splat(1), _mm256_cmpgt_epi8(_mm256_setzero_si256(), c));
        hi = _mm256_add_epi8(splat(HI_BASE), _mm256_andnot_si256(outside, step));
        // An LF bypasses the tables: its pair is CR LF, used only where the plan put that LF in
        // `two`.
        const __m256i is_lf = _mm256_cmpeq_epi8(c, splat(LF));
        hi = _mm256_blendv_epi8(hi, splat(CR), is_lf);
        lo = _mm256_blendv_epi8(lo, splat(LF), is_lf);
    }

    // A byte of all ones for each set bit of the 32 bits of m.
    static __m256i byte_mask(std::uint32_t m) {
        // Copies byte k of m over bytes 8k to 8k + 7, where each then tests its own bit. For m =
        // 0x200, byte 9 holds 0x02 and is the only one set.
        const __m256i spread = _mm256_shuffle_epi8(
            _mm256_set1_epi32(static_cast<int>(m)),
            _mm256_setr_epi64x(0, 0x0101010101010101LL, 0x0202020202020202LL, 0x0303030303030303LL));
        const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
        return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
    }

    static __m256i orders(unsigned low_lane, unsigned high_lane) {
        const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(PACK.order[low_lane]));
        const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(PACK.order[high_lane]));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }

    static std::uint8_t* store16(std::uint8_t* d, __m128i v, unsigned m) {
        // Always writes 16 bytes but advances by the kept length, so the next store overwrites the
        // surplus. The eighth store of a block starts at most 112 bytes in, which keeps within the
        // 128 bytes emit may touch.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
        return d + PACK.length[m];
    }

    static std::uint8_t* emit(const Block& b, std::uint64_t two, std::uint8_t* out) {
        std::uint8_t* d = out;
        for (unsigned h = 0; h < 2; ++h) {
            const __m256i c = b.half[h];
            const auto m = static_cast<std::uint32_t>(two >> (32 * h));
            __m256i hi, lo;
            look_up(c, hi, lo);
            // A byte outside `two` stands for itself in hi; its lo is meaningless and the packing
            // order leaves it out.
            hi = _mm256_blendv_epi8(c, hi, byte_mask(m));
            // Per lane, hi of 8 bytes then their lo: bytes [0, 8) and
            // [16, 24) in `even`, [8, 16) and [24, 32) in `odd`.
            const unsigned m0 = m & 0xFF, m1 = (m >> 8) & 0xFF, m2 = (m >> 16) & 0xFF, m3 = m >> 24;
            const __m256i even = _mm256_shuffle_epi8(_mm256_unpacklo_epi64(hi, lo), orders(m0, m2));
            const __m256i odd = _mm256_shuffle_epi8(_mm256_unpackhi_epi64(hi, lo), orders(m1, m3));
            // Alternating even and odd, low lanes first, restores the input order. With m0 = 1 the
            // first store keeps 9 bytes: hi and lo of byte 0, then bytes 1 to 7.
            d = store16(d, _mm256_castsi256_si128(even), m0);
            d = store16(d, _mm256_castsi256_si128(odd), m1);
            d = store16(d, _mm256_extracti128_si256(even, 1), m2);
            d = store16(d, _mm256_extracti128_si256(odd, 1), m3);
        }
        return d;
    }
};

}  // namespace

// Must be called only on a processor with AVX2 and POPCNT, since the whole file is built with
// those instructions enabled.
WidenStep widen_avx2(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead) {
    return widen_blocks<Avx2>(in, end, out, after_lead);
}

}  // namespace qmwide::kernels
