// The AVX2 kernel: a 64-byte block in two 32-byte registers; no pdep or
// pext (microcoded and slow on AMD processors before Zen 3). Compiled with
// -mavx2 -mpopcnt.
//
// Its own loop takes the common block in few instructions: the byte before
// and the byte after each byte are loaded beside it, so that the CR LF
// pairs and lone LFs are told in the registers, and one test of four masks
// against the trail bytes says the block holds nothing the plain case does
// not cover. Any other block goes the way of the shared block loop
// (plan_block, then this emit or the byte loop).
#include <immintrin.h>

#include "block_loop.h"
#include "entries.h"

namespace qmwide::kernels {
namespace {

// The full-width code of a byte that widens, coded in one byte: its lo
// byte less 0x40 in bits 0-6 (every lo byte lies in 0x40-0x9F) and in bit
// 7 whether the hi byte is 0x82 (ASCII) or 0x83 (kana) rather than 0x81.
consteval std::uint8_t code_byte(unsigned c) {
    const unsigned hi = BYTES.hi[c], lo = BYTES.lo[c];
    return static_cast<std::uint8_t>(((lo - 0x40) & 0x7F) | (hi != HI_BASE ? 0x80 : 0));
}

consteval bool codes_fit_a_byte() {
    for (unsigned c = 0; c < 256; ++c) {
        if (BYTES.kind[c] != K_WIDE) continue;
        const unsigned hi = BYTES.hi[c], lo = BYTES.lo[c];
        if (lo < 0x40 || lo > 0x9F) return false;
        if (hi != HI_BASE && hi != HI_BASE + (c >= 0x80 ? 2U : 1U)) return false;
    }
    return true;
}
static_assert(codes_fit_a_byte(), "a full-width code does not fit code_byte");

// The coded bytes are looked up with vpshufb, which takes a row of 16 by
// the low nibble of its index and gives 0 where the index has its top bit
// set. Row k is indexed by c - 16 * BASE[k], so it counts for the bytes c
// whose high nibble lies within 8 above BASE[k]: XOR-ing the ASCII rows
// over all bases gives for high nibble h the XOR of the rows whose base is
// at most h, and the kana rows (which share the indices of bases 3-6) give
// for h = 0xA-0xD the XOR of the rows whose base is at least h - 7. Each
// row holds the difference that makes those XORs the codes. The top bit of
// c picks the kana result.
inline constexpr unsigned BASES = 6;
inline constexpr unsigned BASE[BASES] = {0x0, 0x3, 0x4, 0x5, 0x6, 0x7};
inline constexpr unsigned KANA_ROWS_AT = 1;  // the kana rows use BASE[1]..BASE[4]

struct CodeRows {
    alignas(32) std::uint8_t ascii[BASES][32];  // each row twice, once per 128-bit lane
    alignas(32) std::uint8_t kana[KANA_ROWS][32];
};

consteval std::uint8_t code_at(unsigned c) { return BYTES.kind[c] == K_WIDE ? code_byte(c) : 0; }

consteval CodeRows make_code_rows() {
    CodeRows t{};
    for (unsigned i = 0; i < 32; ++i) {
        const unsigned l = i % 16;
        // ASCII: high nibble 2 for BASE 0, then each row the step from the
        // row of the nibble below.
        t.ascii[0][i] = code_at(0x20 + l);
        for (unsigned k = 1; k < BASES; ++k)
            t.ascii[k][i] = static_cast<std::uint8_t>(code_at(16 * BASE[k] + l) ^ code_at(16 * (BASE[k] - 1) + l));
        // Kana: the row of base b counts for the nibbles up to b + 7, so the
        // last row is that of 0xD and each row before the step to the next.
        for (unsigned k = 0; k < KANA_ROWS; ++k) {
            const unsigned h = BASE[KANA_ROWS_AT + k] + 7;
            const std::uint8_t next = k + 1 < KANA_ROWS ? code_at(16 * (h + 1) + l) : 0;
            t.kana[k][i] = static_cast<std::uint8_t>(code_at(16 * h + l) ^ next);
        }
    }
    return t;
}

inline constexpr CodeRows CODE_ROWS = make_code_rows();

// What the rows give, as the vpshufb lookup does it, is the coded byte of
// every byte that widens.
consteval bool code_rows_give_the_codes() {
    for (unsigned c = 0; c < 256; ++c) {
        if (BYTES.kind[c] != K_WIDE) continue;
        unsigned ascii = 0, kana = 0;
        for (unsigned k = 0; k < BASES; ++k) {
            const unsigned x = (c - 16 * BASE[k]) & 0xFF;
            if (x >= 0x80) continue;
            ascii ^= CODE_ROWS.ascii[k][x & 15];
            if (k >= KANA_ROWS_AT && k < KANA_ROWS_AT + KANA_ROWS) kana ^= CODE_ROWS.kana[k - KANA_ROWS_AT][x & 15];
        }
        if ((c >= 0x80 ? kana : ascii) != code_byte(c)) return false;
    }
    return true;
}
static_assert(code_rows_give_the_codes(), "the code rows do not give the full-width codes");

struct Avx2 {
    static constexpr bool DROPS_BYTES = false;

    struct Block {
        __m256i half[2];
    };

    static Block load(const std::uint8_t* in) {
        return {{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)),
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32))}};
    }

    static __m256i splat(std::uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }

    // c in r, unsigned: c - r.first, moved down by 0x80, is below
    // r.last - r.first - 0x7F as a signed byte.
    static __m256i in_range(__m256i c, ByteRange r) {
        const __m256i x = _mm256_add_epi8(c, splat(static_cast<std::uint8_t>(0x80 - r.first)));
        return _mm256_cmpgt_epi8(splat(static_cast<std::uint8_t>(r.last - r.first - 0x7F)), x);
    }

    static __m256i is_lead(__m256i c) { return _mm256_or_si256(in_range(c, LEAD_RANGES[0]), in_range(c, LEAD_RANGES[1])); }
    static __m256i is_wide(__m256i c) { return _mm256_or_si256(in_range(c, WIDE_RANGES[0]), in_range(c, WIDE_RANGES[1])); }
    static __m256i equals(__m256i c, std::uint8_t v) { return _mm256_cmpeq_epi8(c, splat(v)); }

    static std::uint64_t bits(__m256i m, unsigned at) {
        return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(m))} << at;
    }

    static BlockClasses classify(const Block& b) {
        BlockClasses m;
        for (unsigned h = 0; h < 2; ++h) {
            const __m256i c = b.half[h];
            const unsigned at = 32 * h;
            m.lead |= bits(is_lead(c), at);
            m.wide |= bits(is_wide(c), at);
            m.cr |= bits(equals(c, CR), at);
            m.lf |= bits(equals(c, LF), at);
            m.ctrl_z |= bits(equals(c, CTRL_Z), at);
        }
        return m;
    }

    // The classes of a block whose neighbour bytes in[-1] and in[64] may be
    // read, for the common case.
    struct Scan {
        std::uint64_t lead;  // lead-class bytes
        std::uint64_t odd;   // bytes of no class, and CRs not before an LF
        std::uint64_t crlf;  // CRs and LFs
        std::uint64_t two;   // bytes that widen, and LFs not after a CR: those of them that are no trail give two
    };

    static Scan scan(const std::uint8_t* in, const Block& b) {
        Scan s{};
        for (unsigned h = 0; h < 2; ++h) {
            const __m256i c = b.half[h];
            const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * h - 1));
            const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * h + 1));
            const unsigned at = 32 * h;
            const __m256i lead = is_lead(c), wide = is_wide(c), cr = equals(c, CR), lf = equals(c, LF);
            const __m256i crlf = _mm256_or_si256(cr, lf);
            const __m256i known = _mm256_or_si256(_mm256_or_si256(lead, wide), crlf);
            const __m256i lone_cr = _mm256_andnot_si256(equals(after, LF), cr);
            const __m256i lone_lf = _mm256_andnot_si256(equals(before, CR), lf);
            s.lead |= bits(lead, at);
            s.odd |= bits(_mm256_andnot_si256(lone_cr, known), at);
            s.crlf |= bits(crlf, at);
            s.two |= bits(_mm256_or_si256(wide, lone_lf), at);
        }
        s.odd = ~s.odd;
        return s;
    }

    static bool has_ctrl_z(const Block& b) {
        const __m256i z = _mm256_or_si256(equals(b.half[0], CTRL_Z), equals(b.half[1], CTRL_Z));
        return !_mm256_testz_si256(z, z);
    }

    static __m256i load32(const std::uint8_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }

    // What the 32 bytes c give when they give two: hi and lo (see CodeRows).
    static void look_up(__m256i c, __m256i& hi, __m256i& lo) {
        __m256i x = c;
        __m256i ascii = _mm256_shuffle_epi8(load32(CODE_ROWS.ascii[0]), x);
        __m256i kana = _mm256_setzero_si256();
        for (unsigned k = 1; k < BASES; ++k) {
            x = _mm256_sub_epi8(c, splat(static_cast<std::uint8_t>(16 * BASE[k])));
            ascii = _mm256_xor_si256(ascii, _mm256_shuffle_epi8(load32(CODE_ROWS.ascii[k]), x));
            if (k >= KANA_ROWS_AT && k < KANA_ROWS_AT + KANA_ROWS)
                kana = _mm256_xor_si256(kana, _mm256_shuffle_epi8(load32(CODE_ROWS.kana[k - KANA_ROWS_AT]), x));
        }
        const __m256i code = _mm256_blendv_epi8(ascii, kana, c);  // the top bit of c picks the kana rows
        lo = _mm256_add_epi8(_mm256_and_si256(code, splat(0x7F)), splat(0x40));
        // 0x82 for ASCII, 0x83 for kana: 0x82 less (c < 0 as signed, -1).
        const __m256i other = _mm256_sub_epi8(splat(HI_BASE + 1), _mm256_cmpgt_epi8(_mm256_setzero_si256(), c));
        hi = _mm256_blendv_epi8(splat(HI_BASE), other, code);
        const __m256i is_lf = equals(c, LF);
        hi = _mm256_blendv_epi8(hi, splat(CR), is_lf);
        lo = _mm256_blendv_epi8(lo, splat(LF), is_lf);
    }

    // A byte of all ones for each set bit of the 32 bits of m.
    static __m256i byte_mask(std::uint32_t m) {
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
            hi = _mm256_blendv_epi8(c, hi, byte_mask(m));
            // Per lane, hi of 8 bytes then their lo: bytes [0, 8) and
            // [16, 24) in `even`, [8, 16) and [24, 32) in `odd`.
            const unsigned m0 = m & 0xFF, m1 = (m >> 8) & 0xFF, m2 = (m >> 16) & 0xFF, m3 = m >> 24;
            const __m256i even = _mm256_shuffle_epi8(_mm256_unpacklo_epi64(hi, lo), orders(m0, m2));
            const __m256i odd = _mm256_shuffle_epi8(_mm256_unpackhi_epi64(hi, lo), orders(m1, m3));
            d = store16(d, _mm256_castsi256_si128(even), m0);
            d = store16(d, _mm256_castsi256_si128(odd), m1);
            d = store16(d, _mm256_extracti128_si256(even, 1), m2);
            d = store16(d, _mm256_extracti128_si256(odd, 1), m3);
        }
        return d;
    }
};

}  // namespace

WidenStep widen_avx2(const std::uint8_t* in, const std::uint8_t* const end, std::uint8_t* out, bool after_lead) {
    // The byte before `in` was given by a block (not by the byte loop, nor
    // before this call): a CR there was given as itself, and `in` is its LF.
    bool after_block = false;
    while (static_cast<std::size_t>(end - in) >= BLOCK) {
        const Avx2::Block block = Avx2::load(in);
        // The common case: nothing stops, no CR or LF is a trail byte, and
        // a byte of no class is only a trail byte, and no Ctrl-Z.
        if (after_block && static_cast<std::size_t>(end - in) > BLOCK) {
            const Avx2::Scan s = Avx2::scan(in, block);
            const std::uint64_t trail = trail_mask(s.lead, after_lead);
            if (((s.odd & ~trail) | (s.crlf & trail)) == 0 && ((s.odd & trail) == 0 || !Avx2::has_ctrl_z(block))) {
                [[maybe_unused]] std::uint8_t* const block_out = out;
                const std::uint64_t two = s.two & ~trail;
                out = Avx2::emit(block, two, out);
                assert(static_cast<unsigned>(out - block_out) == BLOCK + count_bits(two));
                in += BLOCK;
                after_lead = ((s.lead & ~trail) >> (BLOCK - 1)) != 0;
                continue;
            }
        }
        bool cr_written = after_block && in[-1] == CR;
        const bool next_is_lf = static_cast<std::size_t>(end - in) > BLOCK && in[BLOCK] == LF;
        const BlockPlan p = plan_block(Avx2::classify(block), after_lead, cr_written, next_is_lf);
        if (p.stop) {
            const std::uint8_t* const block_end = in + BLOCK;
            if (cr_written) {  // the byte loop would give that LF a second CR
                *out++ = LF;
                ++in;
                cr_written = false;
            }
            const WidenStep step = widen_bytes(in, block_end, out, after_lead);
            if (step.scan != WidenScan::more) return step;
            in = step.in;
            out = step.out;
            after_lead = step.after_lead;
            after_block = false;
            continue;
        }
        [[maybe_unused]] std::uint8_t* const block_out = out;
        out = Avx2::emit(block, p.two, out);
        assert(static_cast<unsigned>(out - block_out) == BLOCK + count_bits(p.two));
        in += BLOCK;
        after_lead = p.after_lead;
        after_block = true;
    }
    if (after_block && in[-1] == CR) {
        *out++ = LF;
        ++in;
    }
    return widen_bytes(in, end, out, after_lead);
}

}  // namespace qmwide::kernels
