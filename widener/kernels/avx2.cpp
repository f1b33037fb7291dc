// The AVX2 kernel: a 64-byte block in two 32-byte registers; no pdep or
// pext (microcoded and slow on AMD processors before Zen 3). Compiled with
// -mavx2 -mbmi -mpopcnt.
//
// Its own loop takes the common block in few instructions: two vpshufb by
// nibble tell the lead bytes and those of no class, compares the CRs and
// LFs, and the masks say with a few scalar steps (the CR LF pairs and lone
// LFs among them) whether the block holds nothing the plain case does not
// cover. Such a block looks its full-width codes up with vpshufb rows for
// all 64 bytes. Any other block goes the way of the shared block loop
// (plan_block, then this emit or the byte loop).
//
// Two entries: widen_avx2 for processors that run 256-bit operations whole,
// and widen_avx2_sparse for those that split each into two 128-bit ones
// (Zen 1), where the lookup costs twice as much: there a block with few
// bytes that give two is instead spread by a table with a gap after each of
// those and the gaps filled from a table of pairs.
#include <immintrin.h>

#include "block_loop.h"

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

// From BASE[1] on the bases follow one another, so each row's index is the
// one before less 16.
consteval bool bases_follow_one_another() {
    for (unsigned k = 2; k < BASES; ++k) {
        if (BASE[k] != BASE[k - 1] + 1) return false;
    }
    return true;
}
static_assert(bases_follow_one_another(), "the index of each row is not that of the row before less 16");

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

// The classes by nibble: low[c & 15] & high[c >> 4] sets, for each
// distinct pattern of low nibbles that a high nibble's lead bytes make, one
// bit from bit 7 down, and for each of those of the bytes of no class (and
// Ctrl-Z) one bit from bit 0 up. So a lead byte gives at least 0x20, a byte
// of no class 1-0x1F, and any other byte (CR, LF, a byte that widens) 0.
struct ClassRows {
    alignas(32) std::uint8_t low[32];  // each row twice, once per 128-bit lane
    alignas(32) std::uint8_t high[32];
    bool fits = true;
};

consteval ClassRows make_class_rows() {
    ClassRows t{};
    std::uint16_t patterns[2][8] = {};
    unsigned count[2] = {};
    for (unsigned h = 0; h < 16; ++h) {
        for (unsigned cls = 0; cls < 2; ++cls) {  // 0: lead bytes, 1: bytes of no class
            std::uint16_t pattern = 0;
            for (unsigned l = 0; l < 16; ++l) {
                const Kind kind = BYTES.kind[16 * h + l];
                if (cls == 0 ? kind == K_LEAD : kind == K_BAD || kind == K_END)
                    pattern = static_cast<std::uint16_t>(pattern | (1U << l));
            }
            if (pattern == 0) continue;
            unsigned b = 0;
            while (b < count[cls] && patterns[cls][b] != pattern) ++b;
            if (b == count[cls]) {
                if (count[0] + count[1] == 8 || (cls == 0 && count[0] == 3)) {
                    t.fits = false;
                    return t;
                }
                patterns[cls][count[cls]++] = pattern;
            }
            const unsigned bit = cls == 0 ? 7 - b : b;
            t.high[h] = t.high[h + 16] = static_cast<std::uint8_t>(t.high[h] | (1U << bit));
            for (unsigned l = 0; l < 16; ++l) {
                if (pattern & (1U << l)) t.low[l] = t.low[l + 16] = static_cast<std::uint8_t>(t.low[l] | (1U << bit));
            }
        }
    }
    return t;
}

inline constexpr ClassRows CLASS_ROWS = make_class_rows();

consteval bool class_rows_tell_the_classes() {
    if (!CLASS_ROWS.fits) return false;
    for (unsigned c = 0; c < 256; ++c) {
        const unsigned t = CLASS_ROWS.low[c % 16] & CLASS_ROWS.high[c / 16];
        const Kind kind = BYTES.kind[c];
        const bool ok = kind == K_LEAD ? t >= 0x20 : kind == K_BAD || kind == K_END ? t >= 1 && t < 0x20 : t == 0;
        if (!ok) return false;
    }
    return true;
}
static_assert(class_rows_tell_the_classes(), "the class rows do not tell the lead bytes and those of no class");

// Spreading 8 bytes that give one or two with their gaps: from the 16
// bytes at the group (first) or 8 before it (second), spread[g][m] puts
// byte i, twice where bit i of m is set, one after another; the second
// copy is a place for the pair, written over from PAIR_CODES.
struct SpreadTable {
    alignas(16) std::uint8_t spread[2][256][16];
};

consteval SpreadTable make_spread_table() {
    SpreadTable t{};
    for (unsigned g = 0; g < 2; ++g) {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned n = 0;
            for (unsigned i = 0; i < 8; ++i) {
                const auto at = static_cast<std::uint8_t>(8 * g + i);
                t.spread[g][m][n++] = at;
                if (m & (1U << i)) t.spread[g][m][n++] = at;
            }
            while (n < 16) t.spread[g][m][n++] = 0x80;
        }
    }
    return t;
}

inline constexpr SpreadTable SPREAD = make_spread_table();

// The constant registers, read from memory: GCC would otherwise make each
// uniform one afresh in every pass of the loop, out of a general register
// with three instructions. The kernel reads them through a pointer it
// cannot see into.
struct Row {
    alignas(32) std::uint8_t at[32];
};

consteval Row all(unsigned v) {
    Row r{};
    for (auto& b : r.at) b = static_cast<std::uint8_t>(v);
    return r;
}

consteval Row row_of(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    Row r{};
    const std::uint64_t q[4] = {a, b, c, d};
    for (unsigned i = 0; i < 32; ++i) r.at[i] = static_cast<std::uint8_t>(q[i / 8] >> (8 * (i % 8)));
    return r;
}

struct Constants {
    ClassRows classes = CLASS_ROWS;
    Row nibble = all(0x0F);
    Row lead_up = all(0x60);  // a class of at least 0x20 (a lead byte) to the top bit
    Row any_up = all(0x7F);   // any class to the top bit
    Row cr = all(CR), lf = all(LF), ctrl_z = all(CTRL_Z);
    Row first_base = all(16 * BASE[1]), next_base = all(16);  // subtracted for each row's index
    Row low7 = all(0x7F), lo_base = all(0x40), hi_base = all(HI_BASE), hi_next = all(HI_BASE + 1U);
    Row spread = row_of(0, 0x0101010101010101ULL, 0x0202020202020202ULL, 0x0303030303030303ULL);
    Row bit = row_of(0x8040201008040201ULL, 0x8040201008040201ULL, 0x8040201008040201ULL, 0x8040201008040201ULL);
    CodeRows rows = CODE_ROWS;
};

constexpr Constants CONSTANTS{};

inline __m256i get(const Row& r) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(r.at)); }
inline __m256i get(const std::uint8_t (&r)[32]) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(r)); }

// With SPARSE, a block with at most this many bytes that give two is
// written by emit_sparse.
inline constexpr unsigned SPARSE_TWO = 16;

struct Avx2 {
    struct Block {
        __m256i half[2];
    };

    static Block load(const std::uint8_t* in) {
        return {{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)),
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32))}};
    }

    static std::uint64_t bits(__m256i m, unsigned at) {
        // The cast to 32 bits comes before the widening: a match in byte 31 makes the int
        // negative, and sign extension would set the upper 32 bits too.
        return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(m))} << at;
    }

    // The classes of a block (see ClassRows).
    struct Scan {
        std::uint64_t lead;
        std::uint64_t bad;  // bytes of no class, Ctrl-Z among them
        std::uint64_t cr;
        std::uint64_t lf;
    };

    static Scan scan(const Constants& k, const Block& b) {
        Scan s{};
        std::uint64_t any = 0;
        for (unsigned h = 0; h < 2; ++h) {
            const __m256i c = b.half[h];
            const unsigned at = 32 * h;
            const __m256i low = _mm256_shuffle_epi8(get(k.classes.low), _mm256_and_si256(c, get(k.nibble)));
            const __m256i high =
                _mm256_shuffle_epi8(get(k.classes.high), _mm256_and_si256(_mm256_srli_epi16(c, 4), get(k.nibble)));
            const __m256i t = _mm256_and_si256(low, high);
            s.lead |= bits(_mm256_adds_epu8(t, get(k.lead_up)), at);
            any |= bits(_mm256_adds_epu8(t, get(k.any_up)), at);
            s.cr |= bits(_mm256_cmpeq_epi8(c, get(k.cr)), at);
            s.lf |= bits(_mm256_cmpeq_epi8(c, get(k.lf)), at);
        }
        s.bad = any ^ s.lead;
        return s;
    }

    static BlockClasses classify(const Constants& k, const Block& b) {
        const Scan s = scan(k, b);
        BlockClasses m;
        m.lead = s.lead;
        m.cr = s.cr;
        m.lf = s.lf;
        for (unsigned h = 0; h < 2; ++h) m.ctrl_z |= bits(_mm256_cmpeq_epi8(b.half[h], get(k.ctrl_z)), 32 * h);
        m.wide = ~(s.lead | s.bad | s.cr | s.lf);
        return m;
    }

    static bool has_ctrl_z(const Constants& k, const Block& b) {
        const __m256i z =
            _mm256_or_si256(_mm256_cmpeq_epi8(b.half[0], get(k.ctrl_z)), _mm256_cmpeq_epi8(b.half[1], get(k.ctrl_z)));
        return !_mm256_testz_si256(z, z);
    }

    // What the 64 bytes of a block give when they give two: hi and lo
    // (see CodeRows); an LF's only with LONE_LF. Both halves at once, so
    // that each row is read once for the two.
    template <bool LONE_LF>
    static void look_up(const Constants& k, const Block& b, Block& hi, Block& lo) {
        const __m256i first = get(k.rows.ascii[0]);
        __m256i ascii[2], kana[2], x[2];
        for (unsigned h = 0; h < 2; ++h) {
            ascii[h] = _mm256_shuffle_epi8(first, b.half[h]);
            kana[h] = _mm256_setzero_si256();
            x[h] = _mm256_sub_epi8(b.half[h], get(k.first_base));
        }
        for (unsigned r = 1; r < BASES; ++r) {
            const __m256i row = get(k.rows.ascii[r]);
            for (unsigned h = 0; h < 2; ++h) {
                if (r > 1) x[h] = _mm256_sub_epi8(x[h], get(k.next_base));
                ascii[h] = _mm256_xor_si256(ascii[h], _mm256_shuffle_epi8(row, x[h]));
            }
            if (r >= KANA_ROWS_AT && r < KANA_ROWS_AT + KANA_ROWS) {
                const __m256i kana_row = get(k.rows.kana[r - KANA_ROWS_AT]);
                for (unsigned h = 0; h < 2; ++h)
                    kana[h] = _mm256_xor_si256(kana[h], _mm256_shuffle_epi8(kana_row, x[h]));
            }
        }
        for (unsigned h = 0; h < 2; ++h) {
            const __m256i c = b.half[h];
            const __m256i code = _mm256_blendv_epi8(ascii[h], kana[h], c);  // the top bit of c picks the kana rows
            lo.half[h] = _mm256_add_epi8(_mm256_and_si256(code, get(k.low7)), get(k.lo_base));
            // 0x82 for ASCII, 0x83 for kana: 0x82 less (c < 0 as signed, -1).
            const __m256i other = _mm256_sub_epi8(get(k.hi_next), _mm256_cmpgt_epi8(_mm256_setzero_si256(), c));
            hi.half[h] = _mm256_blendv_epi8(get(k.hi_base), other, code);
            if constexpr (LONE_LF) {
                const __m256i is_lf = _mm256_cmpeq_epi8(c, get(k.lf));
                hi.half[h] = _mm256_blendv_epi8(hi.half[h], get(k.cr), is_lf);
                lo.half[h] = _mm256_blendv_epi8(lo.half[h], get(k.lf), is_lf);
            }
        }
    }

    // A byte of all ones for each set bit of the 32 bits of m.
    static __m256i byte_mask(const Constants& k, std::uint32_t m) {
        const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(m)), get(k.spread));
        return _mm256_cmpeq_epi8(_mm256_and_si256(spread, get(k.bit)), get(k.bit));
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

    // Writes what each of the 64 bytes gives by `two` (a byte gives itself
    // unless its bit is set) and returns the end of that; it may write past
    // the end, within 128 bytes of out. Without LONE_LF no LF gives two.
    template <bool LONE_LF>
    static std::uint8_t* emit(const Constants& k, const Block& b, std::uint64_t two, std::uint8_t* out) {
        std::uint8_t* d = out;
        Block his, los;
        look_up<LONE_LF>(k, b, his, los);
        for (unsigned h = 0; h < 2; ++h) {
            const auto m = static_cast<std::uint32_t>(two >> (32 * h));
            const __m256i hi = _mm256_blendv_epi8(b.half[h], his.half[h], byte_mask(k, m));
            const __m256i lo = los.half[h];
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

    // The same for a block with few bytes that give two: each 8 bytes
    // spread with a gap after each that gives two, then each gap filled
    // with its pair. The 64 bytes at in are the block's.
    static std::uint8_t* emit_sparse(const std::uint8_t* in, std::uint64_t two, std::uint8_t* out) {
        std::uint8_t* d = out;
        for (unsigned g = 0; g < BLOCK / 8; ++g) {
            const unsigned m = static_cast<unsigned>(two >> (8 * g)) & 0xFF;
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (g / 2)));
            const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(SPREAD.spread[g % 2][m]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(v, order));
            d += PACK.length[m];
        }
        // The pair of byte i lands after i bytes and one more for each
        // byte before it that gives two. Always SPARSE_TWO of them, with
        // no branch: past the last, i is 64 and the pair lands past the
        // block's end.
        std::uint64_t t = two;
        for (unsigned j = 0; j < SPARSE_TWO; ++j) {
            const std::uint64_t i = _tzcnt_u64(t);
            std::memcpy(out + i + j, &PAIR_CODES.of[in[i]], 2);
            t = _blsr_u64(t);
        }
        return d;
    }
};

// A block the common case does not take, as the shared block loop takes
// it: plan_block, then emit or the byte loop. after_block: the byte before
// `in` was given by a block; the same of the byte after the block, when the
// kernel goes on.
struct ExactStep {
    WidenStep step;  // step.scan != more: the kernel returns it
    bool after_block;
};

[[gnu::noinline]] ExactStep exact_block(const Constants& k, const std::uint8_t* in, const std::uint8_t* const end,
                                        std::uint8_t* out, bool after_lead, bool after_block) {
    const Avx2::Block block = Avx2::load(in);
    bool cr_written = after_block && in[-1] == CR;  // that CR was given as itself: `in` is its LF
    const bool next_is_lf = static_cast<std::size_t>(end - in) > BLOCK && in[BLOCK] == LF;
    const BlockPlan p = plan_block(Avx2::classify(k, block), after_lead, cr_written, next_is_lf);
    if (p.stop) {
        const std::uint8_t* const block_end = in + BLOCK;
        if (cr_written) {  // the byte loop would give that LF a second CR
            *out++ = LF;
            ++in;
        }
        return {widen_bytes(in, block_end, out, after_lead), false};
    }
    [[maybe_unused]] std::uint8_t* const block_out = out;
    out = Avx2::emit<true>(k, block, p.two, out);
    assert(static_cast<unsigned>(out - block_out) == BLOCK + count_bits(p.two));
    return {{in + BLOCK, out, p.after_lead, WidenScan::more}, true};
}

// Runs of the common case, while the byte after the block may be read:
// nothing stops, no CR or LF is a trail byte, a byte of no class is a trail
// byte and no Ctrl-Z. The byte before `in` was given by a block. Without
// LONE_LF the run also ends before a block with an LF not after a CR, which
// the run with LONE_LF takes: each has a loop of its own, which GCC keeps
// in registers better than one loop with both ways.
struct Run {
    const std::uint8_t* in;
    std::uint8_t* out;
    bool after_lead;
    bool lone_lf;  // the run ended before a block with a lone LF
};

template <bool LONE_LF, bool SPARSE>
[[gnu::noinline]] Run common_blocks(const Constants& k, const std::uint8_t* in, const std::uint8_t* const end,
                                    std::uint8_t* out, bool after_lead) {
    while (static_cast<std::size_t>(end - in) > BLOCK) {
        const Avx2::Block block = Avx2::load(in);
        const Avx2::Scan s = Avx2::scan(k, block);
        const std::uint64_t trail = trail_mask(s.lead, after_lead);
        const std::uint64_t crlf = s.cr | s.lf;
        const std::uint64_t lone_cr = s.cr & ~((s.lf >> 1) | (std::uint64_t{in[BLOCK] == LF} << (BLOCK - 1)));
        if ((((s.bad | lone_cr) & ~trail) | (crlf & trail)) != 0) break;
        if ((s.bad & trail) != 0 && Avx2::has_ctrl_z(k, block)) break;
        const std::uint64_t lone_lf = s.lf & ~((s.cr << 1) | std::uint64_t{in[-1] == CR});
        if (!LONE_LF && lone_lf != 0) return {in, out, after_lead, true};
        // Past the stops, a byte that is no trail, lead, CR or LF widens.
        const std::uint64_t two = ~(trail | s.lead | crlf) | lone_lf;
        [[maybe_unused]] std::uint8_t* const block_out = out;
        if (SPARSE && count_bits(two) <= SPARSE_TWO)
            out = Avx2::emit_sparse(in, two, out);
        else
            out = Avx2::emit<LONE_LF>(k, block, two, out);
        assert(static_cast<unsigned>(out - block_out) == BLOCK + count_bits(two));
        in += BLOCK;
        after_lead = ((s.lead & ~trail) >> (BLOCK - 1)) != 0;
    }
    return {in, out, after_lead, false};
}

template <bool SPARSE>
WidenStep widen(const std::uint8_t* in, const std::uint8_t* const end, std::uint8_t* out, bool after_lead) {
    const Constants* constants = &CONSTANTS;
#if defined(__GNUC__) || defined(__clang__)
    asm("" : "+r"(constants));  // see Constants
#endif
    const Constants& k = *constants;
    // The byte before `in` was given by a block (not by the byte loop, nor
    // before this call): a CR there was given as itself, and `in` is its LF.
    bool after_block = false;
    while (static_cast<std::size_t>(end - in) >= BLOCK) {
        if (after_block) {
            Run r = common_blocks<false, SPARSE>(k, in, end, out, after_lead);
            if (r.lone_lf) r = common_blocks<true, SPARSE>(k, r.in, end, r.out, r.after_lead);
            in = r.in;
            out = r.out;
            after_lead = r.after_lead;
        }
        if (static_cast<std::size_t>(end - in) < BLOCK) break;
        const ExactStep e = exact_block(k, in, end, out, after_lead, after_block);
        if (e.step.scan != WidenScan::more) return e.step;
        in = e.step.in;
        out = e.step.out;
        after_lead = e.step.after_lead;
        after_block = e.after_block;
    }
    if (after_block && in[-1] == CR) {
        *out++ = LF;
        ++in;
    }
    return widen_bytes(in, end, out, after_lead);
}

}  // namespace

WidenStep widen_avx2(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead) {
    return widen<false>(in, end, out, after_lead);
}

WidenStep widen_avx2_sparse(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead) {
    return widen<true>(in, end, out, after_lead);
}

}  // namespace qmwide::kernels
