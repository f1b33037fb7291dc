// The AVX-512 kernel (BW, VBMI, VBMI2): a whole block in one register. One
// lookup in a 256-byte table with vpermi2b gives the classes of the block's
// bytes and the hi bytes of their full-width codes, a second the lo bytes;
// hi and lo are interleaved and the bytes kept packed together with
// vpcompressb. Compiled with the features of its row in kernel.h.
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

// BYTES.hi where a byte gives two (it widens, or it is an LF), and where
// it gives one its class: 1 for a lead byte, 2 for a CR, 0 for a Ctrl-Z or
// a byte of no class. One lookup gives both the classes and the hi bytes.
inline constexpr std::uint8_t HI_LEAD = 1, HI_CR = 2, HI_NONE = 0, HI_FIRST_CODE = 3;

struct HiTable {
    alignas(64) std::uint8_t at[256];
};

consteval HiTable make_hi_table() {
    HiTable t{};
    for (unsigned c = 0; c < 256; ++c) {
        switch (BYTES.kind[c]) {
        case K_WIDE:
        case K_LF:
            t.at[c] = BYTES.hi[c];
            break;
        case K_LEAD:
            t.at[c] = HI_LEAD;
            break;
        case K_CR:
            t.at[c] = HI_CR;
            break;
        case K_END:
        case K_BAD:
            t.at[c] = HI_NONE;
            break;
        }
    }
    return t;
}

constexpr HiTable HI = make_hi_table();

consteval bool codes_lie_above_the_classes() {
    for (unsigned c = 0; c < 256; ++c) {
        const bool two = BYTES.kind[c] == K_WIDE || BYTES.kind[c] == K_LF;
        if (two != (HI.at[c] >= HI_FIRST_CODE)) return false;
    }
    return true;
}
static_assert(codes_lie_above_the_classes(), "a hi byte is taken for a class");

constexpr std::size_t PREFETCH_AHEAD = 4096;

struct Avx512 {
    struct Block {
        __m512i c;
        __m512i hi;  // HI of each byte
    };
    static constexpr bool DROPS_BYTES = true;

    static __m512i table_at(const std::uint8_t* table, __m512i c) {
        const __m512i low = _mm512_permutex2var_epi8(_mm512_load_si512(table), c, _mm512_load_si512(table + 64));
        const __m512i high =
            _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), c, _mm512_load_si512(table + 192));
        return _mm512_mask_blend_epi8(_mm512_movepi8_mask(c), low, high);
    }

    // The block loop loads each block once, in order; the input a few
    // kilobytes on is asked for as it goes. The work per block leaves too few
    // loads in flight for the hardware's own prefetch to keep up with a text
    // read from memory. A prefetch never faults, past the end or not (the
    // address is reckoned as a number, not as a pointer past the buffer).
    static Block load(const std::uint8_t* in) {
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(in) + PREFETCH_AHEAD), _MM_HINT_T0);
        const __m512i c = _mm512_loadu_si512(in);
        return {c, table_at(HI.at, c)};
    }

    static std::uint64_t equals(__m512i c, std::uint8_t v) {
        return _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8(static_cast<char>(v)));
    }

    static BlockClasses classify(const Block& b) {
        BlockClasses m;
        m.lead = equals(b.hi, HI_LEAD);
        m.cr = equals(b.c, CR);
        m.lf = equals(b.c, LF);
        m.ctrl_z = equals(b.c, CTRL_Z);
        const std::uint64_t two = _mm512_cmpge_epu8_mask(b.hi, _mm512_set1_epi8(static_cast<char>(HI_FIRST_CODE)));
        m.wide = two & ~m.lf;
        return m;
    }

    // hi is the byte itself where it gives one; the pairs (hi, lo) of the
    // 64 bytes are packed keeping every hi byte but those of `drop` and the
    // lo byte of each byte of `two`. The masks of those, as bytes, go
    // through the same pairing permutation as hi and lo, which puts each
    // byte's flag at its place among the pairs.
    static std::uint8_t* emit(const Block& b, std::uint64_t two, std::uint64_t drop, std::uint8_t* out) {
        const __m512i c = b.c;
        const __m512i hi = _mm512_mask_blend_epi8(two, c, b.hi);
        const __m512i lo = table_at(BYTES.lo, c);
        const __m512i keep_hi = _mm512_movm_epi8(~drop);
        const __m512i keep_lo = _mm512_movm_epi8(two);
        std::uint8_t* d = out;
        for (unsigned half = 0; half < 2; ++half) {
            const __m512i order = _mm512_load_si512(PAIR_ORDER.at[half]);
            const __m512i pairs = _mm512_permutex2var_epi8(hi, order, lo);
            const std::uint64_t keep = _mm512_movepi8_mask(_mm512_permutex2var_epi8(keep_hi, order, keep_lo));
            _mm512_storeu_si512(d, _mm512_maskz_compress_epi8(keep, pairs));
            d += count_bits(keep);
        }
        return d;
    }
};

}  // namespace

WidenStep widen_avx512(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead) {
    return widen_blocks<Avx512>(in, end, out, after_lead);
}

}  // namespace qmwide::kernels
