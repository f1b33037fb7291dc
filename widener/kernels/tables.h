// The constant tables of the widening kernels, all made at build time from
// the mapping in sjis.h. Data only: every kernel file may share them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/shift_jis.h"
#include "widener/sjis.h"

namespace qmwide::kernels {

inline constexpr std::uint8_t LF = 0x0A;
inline constexpr std::uint8_t CR = 0x0D;
inline constexpr std::uint8_t CTRL_Z = 0x1A;

// The block loops take 64 bytes at a time: one bit per byte in a word.
inline constexpr std::size_t BLOCK = 64;

// What the byte-at-a-time loop does with a byte that does not follow a lead
// byte.
enum Kind : std::uint8_t { K_WIDE, K_LEAD, K_LF, K_CR, K_END, K_BAD };

struct ByteTables {
    Kind kind[256];
    // What a byte gives when it gives two bytes: its full-width code, lead
    // byte first, or CR LF for an LF; hi is the byte itself otherwise.
    alignas(64) std::uint8_t hi[256];
    alignas(64) std::uint8_t lo[256];
};

consteval ByteTables make_byte_tables() {
    ByteTables t{};
    for (unsigned c = 0; c < 256; ++c) {
        const std::uint16_t w = widen_char(static_cast<std::uint16_t>(c));
        t.hi[c] = static_cast<std::uint8_t>(c);
        if (c == LF)
            t.kind[c] = K_LF;
        else if (c == CR)
            t.kind[c] = K_CR;
        else if (c == CTRL_Z)
            t.kind[c] = K_END;
        else if (plat::is_sjis_lead_byte(static_cast<std::uint8_t>(c)))
            t.kind[c] = K_LEAD;
        else if (w != c)
            t.kind[c] = K_WIDE;
        else
            t.kind[c] = K_BAD;
        if (t.kind[c] == K_WIDE) {
            t.hi[c] = static_cast<std::uint8_t>(w >> 8);
            t.lo[c] = static_cast<std::uint8_t>(w & 0xFF);
        }
    }
    t.hi[LF] = CR;
    t.lo[LF] = LF;
    return t;
}

inline constexpr ByteTables BYTES = make_byte_tables();

// BYTES.hi and lo of each byte as one value, hi in its low byte: stored in
// the native byte order of a little-endian processor, hi comes first.
struct PairCodes {
    std::uint16_t of[256];
};

consteval PairCodes make_pair_codes() {
    PairCodes t{};
    for (unsigned c = 0; c < 256; ++c) t.of[c] = static_cast<std::uint16_t>(BYTES.hi[c] | BYTES.lo[c] << 8);
    return t;
}

inline constexpr PairCodes PAIR_CODES = make_pair_codes();

// The byte ranges the SIMD kernels test with one subtraction and one
// unsigned compare each: c - first <= last - first.
struct ByteRange {
    std::uint8_t first;
    std::uint8_t last;
};

inline constexpr ByteRange LEAD_RANGES[2] = {{0x81, 0x9F}, {0xE0, 0xFC}};
inline constexpr ByteRange WIDE_RANGES[2] = {{0x20, 0x7E}, {0xA1, 0xDF}};

consteval bool in_ranges(const ByteRange (&ranges)[2], unsigned c) {
    return (c >= ranges[0].first && c <= ranges[0].last) || (c >= ranges[1].first && c <= ranges[1].last);
}

// The lead ranges hold exactly the bytes plat::is_sjis_lead_byte takes, so
// each begins and ends where its value changes; the wide ranges hold
// exactly the bytes that have a full-width form.
consteval bool lead_ranges_are_the_lead_bytes() {
    for (unsigned c = 0; c < 256; ++c) {
        if (in_ranges(LEAD_RANGES, c) != plat::is_sjis_lead_byte(static_cast<std::uint8_t>(c))) return false;
    }
    return true;
}
consteval bool wide_ranges_are_the_wide_bytes() {
    for (unsigned c = 0; c < 256; ++c) {
        if (in_ranges(WIDE_RANGES, c) != (BYTES.kind[c] == K_WIDE)) return false;
    }
    return true;
}
static_assert(lead_ranges_are_the_lead_bytes(), "LEAD_RANGES differ from plat::is_sjis_lead_byte");
static_assert(wide_ranges_are_the_wide_bytes(), "WIDE_RANGES differ from the bytes that widen_char maps");

// Packing 8 bytes that give one or two: from a register holding their hi
// bytes in [0, 8) and their lo bytes in [8, 16), order[m] is the byte
// shuffle that puts hi i, and lo i where bit i of m is set, one after
// another; length[m] = 8 + the bits of m. Indices past the length are 0x80
// (a zero byte from pshufb, out of range for tbl).
struct PackTable {
    alignas(16) std::uint8_t order[256][16];
    std::uint8_t length[256];
};

consteval PackTable make_pack_table() {
    PackTable t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned n = 0;
        for (unsigned i = 0; i < 8; ++i) {
            t.order[m][n++] = static_cast<std::uint8_t>(i);
            if (m & (1U << i)) t.order[m][n++] = static_cast<std::uint8_t>(8 + i);
        }
        t.length[m] = static_cast<std::uint8_t>(n);
        while (n < 16) t.order[m][n++] = 0x80;
    }
    return t;
}

inline constexpr PackTable PACK = make_pack_table();

// Every byte that widens lies in the ASCII rows 0x2_-0x7_ or the kana rows
// 0xA_-0xD_.
inline constexpr unsigned ASCII_ROWS = 6;
inline constexpr unsigned KANA_ROWS = 4;
inline constexpr unsigned FIRST_ROWS[2] = {0x2, 0xA};
inline constexpr std::uint8_t HI_BASE = 0x81;

// The SSE and AVX2 kernels look a lo byte up in 16-byte rows with pshufb,
// which gives 0 for an index with its top bit set. Row k is kept XORed with
// row k - 1; the index c - 16 * first is lowered by 16 for each row, so the
// rows from the first to c's own give their XOR, which is c's entry.
//
// The hi byte is 0x81, or 0x82 (ASCII) or 0x83 (kana) for the bytes of a
// set that a bit map by low nibble ANDed with one by high nibble tells.
struct RowTables {
    alignas(32) std::uint8_t ascii[ASCII_ROWS][32];  // each row twice, once per 128-bit lane
    alignas(32) std::uint8_t kana[KANA_ROWS][32];
    alignas(32) std::uint8_t hi_by_low[32];   // bit b: byte's low nibble lies in pattern b
    alignas(32) std::uint8_t hi_by_high[32];  // the pattern of high nibble h
    bool hi_fits = true;                      // every hi byte follows from the bit maps
};

consteval RowTables make_row_tables() {
    RowTables t{};
    for (unsigned k = 0; k < ASCII_ROWS + KANA_ROWS; ++k) {
        const bool kana = k >= ASCII_ROWS;
        const unsigned first = FIRST_ROWS[kana ? 1 : 0];
        const unsigned row = kana ? first + k - ASCII_ROWS : first + k;
        for (unsigned i = 0; i < 32; ++i) {
            const unsigned c = 16 * row + i % 16;
            const auto v = static_cast<std::uint8_t>(BYTES.lo[c] ^ (row == first ? 0 : BYTES.lo[c - 16]));
            if (kana)
                t.kana[k - ASCII_ROWS][i] = v;
            else
                t.ascii[k][i] = v;
        }
    }
    // One bit per distinct pattern of low nibbles whose hi byte is not 0x81.
    std::uint16_t patterns[8] = {};
    unsigned count = 0;
    for (unsigned h = 0; h < 16; ++h) {
        std::uint16_t pattern = 0;
        for (unsigned l = 0; l < 16; ++l) {
            const unsigned c = 16 * h + l;
            if (BYTES.kind[c] == K_WIDE && BYTES.hi[c] != HI_BASE) pattern |= static_cast<std::uint16_t>(1U << l);
        }
        if (pattern == 0) continue;
        unsigned b = 0;
        while (b < count && patterns[b] != pattern) ++b;
        if (b == count) {
            if (count == 8) {
                t.hi_fits = false;
                break;
            }
            patterns[count++] = pattern;
        }
        t.hi_by_high[h] = t.hi_by_high[h + 16] = static_cast<std::uint8_t>(1U << b);
        for (unsigned l = 0; l < 16; ++l) {
            if (pattern & (1U << l))
                t.hi_by_low[l] = t.hi_by_low[l + 16] = static_cast<std::uint8_t>(t.hi_by_low[l] | (1U << b));
        }
    }
    for (unsigned c = 0; c < 256; ++c) {
        if (BYTES.kind[c] != K_WIDE) continue;
        const bool in_set = (t.hi_by_low[c % 16] & t.hi_by_high[c / 16]) != 0;
        if (BYTES.hi[c] != HI_BASE + (in_set ? (c >= 0x80 ? 2 : 1) : 0)) t.hi_fits = false;
    }
    return t;
}

inline constexpr RowTables ROWS = make_row_tables();
static_assert(ROWS.hi_fits, "the hi bytes need more than 8 bit map patterns");

// The NEON kernel looks hi and lo up in three 64-byte tables (tbl and tbx on
// four registers), for the bytes 0x20-0x5F, 0x60-0x9F and 0xA0-0xDF; a byte
// that does not widen gets 0.
inline constexpr unsigned NEON_TABLE_BASE[3] = {0x20, 0x60, 0xA0};

struct NeonTables {
    alignas(16) std::uint8_t hi[3][64];
    alignas(16) std::uint8_t lo[3][64];
};

consteval NeonTables make_neon_tables() {
    NeonTables t{};
    for (unsigned k = 0; k < 3; ++k) {
        for (unsigned i = 0; i < 64; ++i) {
            const unsigned c = NEON_TABLE_BASE[k] + i;
            if (BYTES.kind[c] != K_WIDE) continue;
            t.hi[k][i] = BYTES.hi[c];
            t.lo[k][i] = BYTES.lo[c];
        }
    }
    return t;
}

inline constexpr NeonTables NEON_TABLES = make_neon_tables();

// Every full-width code's bytes differ from 0 (the NEON and row tables'
// "no entry").
consteval bool codes_are_nonzero() {
    for (unsigned c = 0; c < 256; ++c) {
        if (BYTES.kind[c] == K_WIDE && (BYTES.hi[c] == 0 || BYTES.lo[c] == 0)) return false;
    }
    return true;
}
static_assert(codes_are_nonzero());

}  // namespace qmwide::kernels
