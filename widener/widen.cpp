#include "widen.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QM_WIDEN_X86 1
#include <immintrin.h>
#endif

#include "sjis.h"
#include "widen_path.h"

// ファイル名がありません
const WideMessage WMSG_NO_FILE_NAME{"\x83t\x83@\x83" "C\x83\x8B\x96\xBC\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1"};
// パラメータが多すぎます
const WideMessage WMSG_TOO_MANY_PARAMS{"\x83p\x83\x89\x83\x81\x81[\x83^\x82\xAA\x91\xBD\x82\xB7\x82\xAC\x82\xDC\x82\xB7"};
// ソース・ファイルがオープンできません
const WideMessage WMSG_SOURCE_OPEN_FAILED{"\x83\x5C\x81[\x83X\x81" "E\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x83I\x81[\x83v\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1"};
// ワーク・ファイルがつくれません
const WideMessage WMSG_WORKFILE_CREATE_FAILED{"\x83\x8F\x81[\x83N\x81" "E\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x82\xC2\x82\xAD\x82\xEA\x82\xDC\x82\xB9\x82\xF1"};
// ソース・ディレクトリに書き込めません
const WideMessage WMSG_CANNOT_WRITE{"\x83\x5C\x81[\x83X\x81" "E\x83" "f\x83" "B\x83\x8C\x83N\x83g\x83\x8A\x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1"};
// 全角第１バイトのあとにファイル・エンドがありました
const WideMessage WMSG_EOF_AFTER_LEAD_BYTE{"\x91S\x8Ap\x91\xE6\x82P\x83o\x83" "C\x83g\x82\xCC\x82\xA0\x82\xC6\x82\xC9\x83t\x83@\x83" "C\x83\x8B\x81" "E\x83G\x83\x93\x83h\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB5\x82\xBD"};
// 半角->全角変換エラー
const WideMessage WMSG_WIDEN_FAILED{"\x94\xBC\x8Ap->\x91S\x8Ap\x95\xCF\x8A\xB7\x83G\x83\x89\x81["};
// ソース・ファイルを更新できません
const WideMessage WMSG_REPLACE_FAILED{"\x83\x5C\x81[\x83X\x81" "E\x83t\x83@\x83" "C\x83\x8B\x82\xF0\x8DX\x90V\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1"};
// ソース・ファイルが読めません
const WideMessage WMSG_READ_FAILED{"\x83\x5C\x81[\x83X\x81" "E\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x93\xC7\x82\xDF\x82\xDC\x82\xB9\x82\xF1"};

void print_wide_message(plat::Console& con, const WideMessage& msg) { con.write(con.text(msg.text) + '\n'); }

std::string build_work_name(const std::string& source) {
    const std::size_t drive = (source.size() >= 2 && source[1] == ':') ? 2 : 0;
    std::size_t dir_end = drive;  // one past the last separator
    // The type that sjis_byte_type_at gives at each index, in one pass.
    ByteType type = BYTE_INVALID;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const auto c = static_cast<unsigned char>(source[i]);
        type = sjis_byte_type(c, type);
        if (i < drive) continue;
        if (c == '/' || (c == '\\' && type == BYTE_SINGLE)) dir_end = i + 1;
    }
    return source.substr(0, dir_end) + WORK_FILE_NAME;
}

namespace {

constexpr std::uint8_t LF = 0x0A;
constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t CTRL_Z = 0x1A;

// What the byte loop does with a byte that does not follow a lead byte.
enum Kind : std::uint8_t { K_WIDE, K_LEAD, K_LF, K_CR, K_END, K_BAD };

struct ByteTables {
    Kind kind[256];
    std::uint8_t wide[256][2];  // the full-width code, lead byte first
};

constexpr ByteTables make_byte_tables() {
    ByteTables t{};
    for (unsigned c = 0; c < 256; ++c) {
        const std::uint16_t w = widen_char(static_cast<std::uint16_t>(c));
        t.wide[c][0] = static_cast<std::uint8_t>(w >> 8);
        t.wide[c][1] = static_cast<std::uint8_t>(w & 0xFF);
        if (c == LF) t.kind[c] = K_LF;
        else if (c == CR) t.kind[c] = K_CR;
        else if (c == CTRL_Z) t.kind[c] = K_END;
        else if (sjis_byte_class[c] & SJ_LEAD) t.kind[c] = K_LEAD;
        else if (w != c) t.kind[c] = K_WIDE;
        else t.kind[c] = K_BAD;
    }
    return t;
}

constexpr ByteTables TABLES = make_byte_tables();

enum class Scan { more, text_end, no_full_width };

// The byte after a lead byte is written as it is (an LF as CR LF), whatever
// it is; a CR before it is dropped, and a Ctrl-Z ends the text.
enum class Trail { written, need_more, text_end };

inline Trail take_trail(const std::uint8_t*& s, const std::uint8_t* end, std::uint8_t*& d) {
    while (s != end && *s == CR) ++s;
    if (s == end) return Trail::need_more;
    if (*s == CTRL_Z) return Trail::text_end;
    if (*s == LF) *d++ = CR;
    *d++ = *s++;
    return Trail::written;
}

// Widens [s, end) into d byte by byte; d has room for twice as many bytes:
// no byte gives more than two. A lead byte whose trail lies beyond `end`
// leaves after_lead set for what follows.
Scan widen_bytes(const std::uint8_t*& s, const std::uint8_t* end, std::uint8_t*& d, bool& after_lead) {
    if (after_lead) {
        switch (take_trail(s, end, d)) {
        case Trail::written:
            after_lead = false;
            break;
        case Trail::need_more:
            return Scan::more;
        case Trail::text_end:
            return Scan::text_end;
        }
    }
    while (s != end) {
        const std::uint8_t c = *s++;
        switch (TABLES.kind[c]) {
        case K_WIDE:
            std::memcpy(d, TABLES.wide[c], 2);
            d += 2;
            break;
        case K_LF:
            d[0] = CR;
            d[1] = LF;
            d += 2;
            break;
        case K_CR:
            break;
        case K_LEAD:
            *d++ = c;
            switch (take_trail(s, end, d)) {
            case Trail::written:
                break;
            case Trail::need_more:
                after_lead = true;
                return Scan::more;
            case Trail::text_end:
                after_lead = true;
                return Scan::text_end;
            }
            break;
        case K_END:
            return Scan::text_end;
        case K_BAD:
            return Scan::no_full_width;
        }
    }
    return Scan::more;
}

// The whole-block path. A block of 64 bytes is described by bit masks (bit
// i for byte i); where a byte stands as a trail byte follows from the runs
// of lead-class bytes alone, so no byte waits for the one before it.
constexpr std::size_t BLOCK = 64;

struct BlockMasks {
    std::uint64_t lead = 0;  // lead-class bytes (SJ_LEAD)
    std::uint64_t cr = 0;
    std::uint64_t ctrl_z = 0;
    std::uint64_t stop = 0;  // no full-width form, unless it trails: controls but LF and CR, 0x7F, 0x80, 0xA0, 0xFD-0xFF
};

#if defined(__SSE2__)
inline std::uint64_t movemask16(__m128i m) { return static_cast<std::uint16_t>(_mm_movemask_epi8(m)); }

// c in [lo, lo + span], unsigned.
inline __m128i in_range(__m128i c, std::uint8_t lo, std::uint8_t span) {
    const __m128i x = _mm_sub_epi8(c, _mm_set1_epi8(static_cast<char>(lo)));
    return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(span))), x);
}

inline __m128i equals(__m128i c, std::uint8_t v) { return _mm_cmpeq_epi8(c, _mm_set1_epi8(static_cast<char>(v))); }

BlockMasks block_masks(const std::uint8_t* s) {
    BlockMasks m;
    for (unsigned part = 0; part < BLOCK / 16; ++part) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * part));
        const __m128i cr = equals(c, CR);
        const __m128i controls = _mm_andnot_si128(_mm_or_si128(cr, equals(c, LF)), in_range(c, 0x00, 0x1F));
        const __m128i stop = _mm_or_si128(_mm_or_si128(controls, in_range(c, 0x7F, 1)),
                                          _mm_or_si128(equals(c, 0xA0), in_range(c, 0xFD, 2)));
        const __m128i lead = _mm_or_si128(in_range(c, 0x81, 0x9F - 0x81), in_range(c, 0xE0, 0xFC - 0xE0));
        const unsigned at = 16 * part;
        m.lead |= movemask16(lead) << at;
        m.cr |= movemask16(cr) << at;
        m.ctrl_z |= movemask16(equals(c, CTRL_Z)) << at;
        m.stop |= movemask16(stop) << at;
    }
    return m;
}
#else
BlockMasks block_masks(const std::uint8_t* s) {
    BlockMasks m;
    for (unsigned i = 0; i < BLOCK; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const Kind k = TABLES.kind[s[i]];
        if (k == K_LEAD) m.lead |= bit;
        if (k == K_CR) m.cr |= bit;
        if (k == K_END) m.ctrl_z |= bit;
        if (k == K_BAD || k == K_END) m.stop |= bit;
    }
    return m;
}
#endif

// The trail bytes of a block whose byte 0 trails when first_trails is set.
// In a run of lead-class bytes that starts afresh, the bytes at odd
// distances from its start trail, and so does the byte after a run of odd
// length. Adding a run's start bit to the mask clears the run and sets the
// byte after it, so the XOR holds the run and that byte.
inline std::uint64_t trail_mask(std::uint64_t lead, bool first_trails) {
    constexpr std::uint64_t EVEN = 0x5555555555555555ULL;
    if (first_trails) lead &= ~std::uint64_t{1};
    const std::uint64_t starts = lead & ~(lead << 1);
    const std::uint64_t from_even = (lead + (starts & EVEN)) ^ lead;
    const std::uint64_t from_odd = (lead + (starts & ~EVEN)) ^ lead;
    return (from_even & ~EVEN) | (from_odd & EVEN) | (first_trails ? 1U : 0U);
}

// What one byte gives in a block without stops: bytes[0..len).
struct Emit {
    std::uint8_t bytes[2];
    std::uint8_t len;
    std::uint8_t unused;
};

struct EmitTables {
    Emit at[2][256];  // [1] for a trail byte
};

constexpr EmitTables make_emit_tables() {
    EmitTables t{};
    for (unsigned c = 0; c < 256; ++c) {
        const auto b = static_cast<std::uint8_t>(c);
        t.at[1][c] = Emit{{b, 0}, 1, 0};
        switch (TABLES.kind[c]) {
        case K_WIDE:
            t.at[0][c] = Emit{{TABLES.wide[c][0], TABLES.wide[c][1]}, 2, 0};
            break;
        case K_CR:
            t.at[0][c] = Emit{{0, 0}, 0, 0};
            break;
        default:
            t.at[0][c] = Emit{{b, 0}, 1, 0};
            break;
        }
    }
    t.at[0][LF] = t.at[1][LF] = Emit{{CR, LF}, 2, 0};
    return t;
}

constexpr EmitTables EMIT = make_emit_tables();

// Widens [s, end) into d like widen_bytes, a block at a time where a block
// holds no stop: no Ctrl-Z, no byte without a full-width form outside a
// trail, and no CR in a trail's place (it would be dropped between a lead
// byte and its trail). Any other block goes byte by byte.
Scan widen_chunk_portable(const std::uint8_t*& s, const std::uint8_t* end, std::uint8_t*& d, bool& after_lead) {
    while (static_cast<std::size_t>(end - s) >= BLOCK) {
        const BlockMasks m = block_masks(s);
        const std::uint64_t trail = trail_mask(m.lead, after_lead);
        if ((m.ctrl_z | (m.stop & ~trail) | (m.cr & trail)) != 0) {
            const Scan scan = widen_bytes(s, s + BLOCK, d, after_lead);
            if (scan != Scan::more) return scan;
            continue;
        }
        std::uint64_t t = trail;
#pragma GCC unroll 16
        for (unsigned i = 0; i < BLOCK; ++i, t >>= 1) {
            const Emit& e = EMIT.at[t & 1][s[i]];
            std::memcpy(d, e.bytes, 2);  // room for two is there; only len count
            d += e.len;
        }
        after_lead = ((m.lead & ~trail) >> (BLOCK - 1)) != 0;
        s += BLOCK;
    }
    return widen_bytes(s, end, d, after_lead);
}

#if defined(QM_WIDEN_X86)
// Whether a block's masks hold a stop (see widen_chunk_portable).
inline bool has_stop(const BlockMasks& m, std::uint64_t trail) {
    return (m.ctrl_z | (m.stop & ~trail) | (m.cr & trail)) != 0;
}

// What each byte value gives outside a trail: hi, then lo when it gives
// two. A lead byte gives itself; an LF gives CR LF.
struct PairTables {
    alignas(64) std::uint8_t hi[256];
    alignas(64) std::uint8_t lo[256];
};

constexpr PairTables make_pair_tables() {
    PairTables t{};
    for (unsigned c = 0; c < 256; ++c) {
        t.hi[c] = EMIT.at[0][c].bytes[0];
        t.lo[c] = EMIT.at[0][c].bytes[1];
    }
    return t;
}

constexpr PairTables PAIRS = make_pair_tables();

#define QM_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

QM_TARGET_AVX512 inline __m512i table_at(const std::uint8_t* table, __m512i c) {
    const __m512i low = _mm512_permutex2var_epi8(_mm512_load_si512(table), c, _mm512_load_si512(table + 64));
    const __m512i high = _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), c, _mm512_load_si512(table + 192));
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(c), low, high);
}

// c in [lo, lo + span], unsigned.
QM_TARGET_AVX512 inline __mmask64 in_range512(__m512i c, std::uint8_t lo, std::uint8_t span) {
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(c, _mm512_set1_epi8(static_cast<char>(lo))),
                                  _mm512_set1_epi8(static_cast<char>(span)));
}

QM_TARGET_AVX512 inline __mmask64 equals512(__m512i c, std::uint8_t v) {
    return _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8(static_cast<char>(v)));
}

// Where the bytes of hi and lo go when paired: hi[i] at 2i, lo[i] at 2i + 1,
// for the input bytes [0, 32) and [32, 64).
struct PairOrder {
    alignas(64) std::uint8_t at[2][64];
};

constexpr PairOrder make_pair_order() {
    PairOrder t{};
    for (unsigned half = 0; half < 2; ++half) {
        for (unsigned j = 0; j < 64; ++j) t.at[half][j] = static_cast<std::uint8_t>(32 * half + j / 2 + (j % 2 ? 64 : 0));
    }
    return t;
}

constexpr PairOrder PAIR_ORDER = make_pair_order();

QM_TARGET_AVX512 inline __m512i interleave(__m512i hi, __m512i lo, unsigned half) {
    return _mm512_permutex2var_epi8(hi, _mm512_load_si512(PAIR_ORDER.at[half]), lo);
}

// Like widen_chunk_portable. A block without stops is looked up, paired
// and packed in registers: every byte gives its hi byte unless it is a CR
// (which then stands outside a trail) and its lo byte when it gives two,
// and the kept bytes are packed together. Each packed half is stored whole:
// what the block can give past d never exceeds the room for its input.
QM_TARGET_AVX512 Scan widen_chunk_avx512(const std::uint8_t*& s, const std::uint8_t* end, std::uint8_t*& d,
                                         bool& after_lead) {
    constexpr std::uint64_t EVEN = 0x5555555555555555ULL;
    while (static_cast<std::size_t>(end - s) >= BLOCK) {
        const __m512i c = _mm512_loadu_si512(s);
        BlockMasks m;
        const __mmask64 lf = equals512(c, LF);
        m.cr = equals512(c, CR);
        m.ctrl_z = equals512(c, CTRL_Z);
        m.lead = in_range512(c, 0x81, 0x9F - 0x81) | in_range512(c, 0xE0, 0xFC - 0xE0);
        const std::uint64_t wide = in_range512(c, 0x20, 0x7E - 0x20) | in_range512(c, 0xA1, 0xDF - 0xA1);
        m.stop = ~(wide | m.lead | lf | m.cr);
        const std::uint64_t trail = trail_mask(m.lead, after_lead);
        if (has_stop(m, trail)) {
            const Scan scan = widen_bytes(s, s + BLOCK, d, after_lead);
            if (scan != Scan::more) return scan;
            continue;
        }
        const std::uint64_t one = (m.lead | trail) & ~lf;  // gives itself
        const std::uint64_t keep_hi = ~m.cr;
        const std::uint64_t keep_lo = ~(one | m.cr);
        const __m512i hi = _mm512_mask_blend_epi8(one, table_at(PAIRS.hi, c), c);
        const __m512i lo = table_at(PAIRS.lo, c);
        const std::uint64_t keep0 = _pdep_u64(keep_hi, EVEN) | _pdep_u64(keep_lo, ~EVEN);
        const std::uint64_t keep1 = _pdep_u64(keep_hi >> 32, EVEN) | _pdep_u64(keep_lo >> 32, ~EVEN);
        _mm512_storeu_si512(d, _mm512_maskz_compress_epi8(keep0, interleave(hi, lo, 0)));
        d += _mm_popcnt_u64(keep0);
        _mm512_storeu_si512(d, _mm512_maskz_compress_epi8(keep1, interleave(hi, lo, 1)));
        d += _mm_popcnt_u64(keep1);
        after_lead = ((m.lead & ~trail) >> (BLOCK - 1)) != 0;
        s += BLOCK;
    }
    return widen_bytes(s, end, d, after_lead);
}

// The AVX2 loop looks a lo byte up in 16-byte rows with pshufb, which gives
// 0 for an index with its top bit set. Row k of the table is kept XORed with
// row k - 1; the index c - 16 * first is lowered by 16 for each row, so the
// rows from the first to c's own give their XOR, which is c's entry. ASCII
// rows 0x2_-0x7_ and kana rows 0xA_-0xD_ hold every byte that widens.
//
// The hi byte is 0x81, or 0x82 (ASCII) or 0x83 (kana) for the bytes of a
// set that a bit map by low nibble ANDed with one by high nibble tells.
constexpr unsigned ASCII_ROWS = 6;
constexpr unsigned KANA_ROWS = 4;
constexpr unsigned FIRST_ROWS[2] = {0x2, 0xA};
constexpr std::uint8_t HI_BASE = 0x81;

struct RowTables {
    alignas(32) std::uint8_t ascii[ASCII_ROWS][32];  // each row twice, once per 128-bit lane
    alignas(32) std::uint8_t kana[KANA_ROWS][32];
    alignas(32) std::uint8_t hi_by_low[32];   // bit b: byte's low nibble lies in pattern b
    alignas(32) std::uint8_t hi_by_high[32];  // the pattern of high nibble h
    std::uint64_t pack[2][256];  // pshufb order that packs the kept bytes of 8 (bit i keeps byte i); [1] from byte 8
    bool hi_fits = true;         // every hi byte follows from the bit maps
};

constexpr RowTables make_row_tables() {
    RowTables t{};
    for (unsigned k = 0; k < ASCII_ROWS + KANA_ROWS; ++k) {
        const bool kana = k >= ASCII_ROWS;
        const unsigned first = FIRST_ROWS[kana ? 1 : 0];
        const unsigned row = kana ? first + k - ASCII_ROWS : first + k;
        for (unsigned i = 0; i < 32; ++i) {
            const unsigned c = 16 * row + i % 16;
            const auto v = static_cast<std::uint8_t>(PAIRS.lo[c] ^ (row == first ? 0 : PAIRS.lo[c - 16]));
            if (kana) t.kana[k - ASCII_ROWS][i] = v;
            else t.ascii[k][i] = v;
        }
    }
    // One bit per distinct pattern of low nibbles whose hi byte is not 0x81.
    std::uint16_t patterns[8] = {};
    unsigned count = 0;
    for (unsigned h = 0; h < 16; ++h) {
        std::uint16_t pattern = 0;
        for (unsigned l = 0; l < 16; ++l) {
            const unsigned c = 16 * h + l;
            if (TABLES.kind[c] == K_WIDE && PAIRS.hi[c] != HI_BASE) pattern |= static_cast<std::uint16_t>(1U << l);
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
            if (pattern & (1U << l)) t.hi_by_low[l] = t.hi_by_low[l + 16] = static_cast<std::uint8_t>(t.hi_by_low[l] | (1U << b));
        }
    }
    for (unsigned c = 0; c < 256; ++c) {
        if (TABLES.kind[c] != K_WIDE) continue;
        const bool in_set = (t.hi_by_low[c % 16] & t.hi_by_high[c / 16]) != 0;
        if (PAIRS.hi[c] != HI_BASE + (in_set ? (c >= 0x80 ? 2 : 1) : 0)) t.hi_fits = false;
    }
    for (unsigned m = 0; m < 256; ++m) {
        std::uint64_t order = 0;
        unsigned n = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if (m & (1U << i)) order |= std::uint64_t{i} << (8 * n++);
        }
        t.pack[0][m] = order;
        t.pack[1][m] = order + 0x0808080808080808ULL;
    }
    return t;
}

constexpr RowTables ROWS = make_row_tables();
static_assert(ROWS.hi_fits, "the hi bytes need more than 8 bit map patterns");

#define QM_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))

QM_TARGET_AVX2 inline __m256i load32(const std::uint8_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }

// hi and lo of 32 bytes c that widen (other bytes get other values).
QM_TARGET_AVX2 inline void look_up32(__m256i c, __m256i& hi, __m256i& lo) {
    const __m256i sixteen = _mm256_set1_epi8(16);
    __m256i x = _mm256_sub_epi8(c, _mm256_set1_epi8(static_cast<char>(16 * FIRST_ROWS[0])));
    __m256i ascii = _mm256_setzero_si256();
    for (unsigned k = 0; k < ASCII_ROWS; ++k, x = _mm256_sub_epi8(x, sixteen))
        ascii = _mm256_xor_si256(ascii, _mm256_shuffle_epi8(load32(ROWS.ascii[k]), x));
    x = _mm256_sub_epi8(c, _mm256_set1_epi8(static_cast<char>(16 * FIRST_ROWS[1])));
    __m256i kana = _mm256_setzero_si256();
    for (unsigned k = 0; k < KANA_ROWS; ++k, x = _mm256_sub_epi8(x, sixteen))
        kana = _mm256_xor_si256(kana, _mm256_shuffle_epi8(load32(ROWS.kana[k]), x));
    lo = _mm256_blendv_epi8(ascii, kana, c);  // the top bit of c picks the kana rows
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_shuffle_epi8(load32(ROWS.hi_by_low), _mm256_and_si256(c, nibble));
    const __m256i high =
        _mm256_shuffle_epi8(load32(ROWS.hi_by_high), _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble));
    const __m256i outside = _mm256_cmpeq_epi8(_mm256_and_si256(low, high), _mm256_setzero_si256());
    // 1 for ASCII, 2 for kana: 1 minus (c < 0 as signed, -1).
    const __m256i step = _mm256_sub_epi8(_mm256_set1_epi8(1), _mm256_cmpgt_epi8(_mm256_setzero_si256(), c));
    hi = _mm256_add_epi8(_mm256_set1_epi8(static_cast<char>(HI_BASE)), _mm256_andnot_si256(outside, step));
}

// c in [lo, lo + span], unsigned.
QM_TARGET_AVX2 inline __m256i in_range32(__m256i c, std::uint8_t lo, std::uint8_t span) {
    const __m256i x = _mm256_sub_epi8(c, _mm256_set1_epi8(static_cast<char>(lo)));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(static_cast<char>(span))), x);
}

QM_TARGET_AVX2 inline std::uint64_t bits32(__m256i m, unsigned at) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(m))} << at;
}

// block_masks of the 32 bytes c at bit `at`, and their LFs.
QM_TARGET_AVX2 inline void add_masks32(__m256i c, unsigned at, BlockMasks& m, std::uint64_t& lf) {
    const __m256i is_lf = _mm256_cmpeq_epi8(c, _mm256_set1_epi8(LF));
    const __m256i cr = _mm256_cmpeq_epi8(c, _mm256_set1_epi8(CR));
    const __m256i lead = _mm256_or_si256(in_range32(c, 0x81, 0x9F - 0x81), in_range32(c, 0xE0, 0xFC - 0xE0));
    const __m256i wide = _mm256_or_si256(in_range32(c, 0x20, 0x7E - 0x20), in_range32(c, 0xA1, 0xDF - 0xA1));
    const __m256i known = _mm256_or_si256(_mm256_or_si256(wide, lead), _mm256_or_si256(is_lf, cr));
    lf |= bits32(is_lf, at);
    m.cr |= bits32(cr, at);
    m.lead |= bits32(lead, at);
    m.ctrl_z |= bits32(_mm256_cmpeq_epi8(c, _mm256_set1_epi8(CTRL_Z)), at);
    m.stop |= bits32(known, at) ^ (std::uint64_t{0xFFFFFFFF} << at);
}

// Stores the kept bytes of the 16 in v (bit i of keep keeps byte i) at d,
// 8 at a time: each store may write up to 8 bytes past what it keeps, and
// the next overwrites them.
QM_TARGET_AVX2 inline void pack16(__m128i v, unsigned keep, std::uint8_t*& d) {
    const unsigned low = keep & 0xFF, high = keep >> 8;
    const __m128i order = _mm_set_epi64x(static_cast<long long>(ROWS.pack[1][high]),
                                         static_cast<long long>(ROWS.pack[0][low]));
    const __m128i packed = _mm_shuffle_epi8(v, order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), packed);
    d += _mm_popcnt_u32(low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_unpackhi_epi64(packed, packed));
    d += _mm_popcnt_u32(high);
}

// Like widen_chunk_avx512, 32 bytes at a time, packing 8 output bytes at a
// time.
QM_TARGET_AVX2 Scan widen_chunk_avx2(const std::uint8_t*& s, const std::uint8_t* end, std::uint8_t*& d,
                                     bool& after_lead) {
    constexpr std::uint64_t EVEN = 0x5555555555555555ULL;
    while (static_cast<std::size_t>(end - s) >= BLOCK) {
        const __m256i c[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32))};
        BlockMasks m;
        std::uint64_t lf = 0;
        add_masks32(c[0], 0, m, lf);
        add_masks32(c[1], 32, m, lf);
        const std::uint64_t trail = trail_mask(m.lead, after_lead);
        if (has_stop(m, trail)) {
            const Scan scan = widen_bytes(s, s + BLOCK, d, after_lead);
            if (scan != Scan::more) return scan;
            continue;
        }
        const std::uint64_t one = (m.lead | trail) & ~lf;  // gives itself
        for (unsigned half = 0; half < 2; ++half) {
            const auto at = 32 * half;
            __m256i hi, lo;
            look_up32(c[half], hi, lo);
            // A byte per bit of `one`.
            const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
            const __m256i spread =
                _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(one >> at)),
                                    _mm256_setr_epi64x(0, 0x0101010101010101LL, 0x0202020202020202LL, 0x0303030303030303LL));
            const __m256i is_one = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
            const __m256i is_lf = _mm256_cmpeq_epi8(c[half], _mm256_set1_epi8(LF));
            hi = _mm256_blendv_epi8(_mm256_blendv_epi8(hi, c[half], is_one), _mm256_set1_epi8(CR), is_lf);
            lo = _mm256_blendv_epi8(lo, c[half], is_lf);  // an LF stands in no row
            // In input order: [0, 8) and [16, 24) to the low lane.
            hi = _mm256_permute4x64_epi64(hi, 0xD8);
            lo = _mm256_permute4x64_epi64(lo, 0xD8);
            const __m256i first = _mm256_unpacklo_epi8(hi, lo);  // pairs of bytes [0, 16)
            const __m256i second = _mm256_unpackhi_epi8(hi, lo);  // [16, 32)
            const std::uint64_t keep = _pdep_u64(~m.cr >> at, EVEN) | _pdep_u64(~(one | m.cr) >> at, ~EVEN);
            pack16(_mm256_castsi256_si128(first), static_cast<unsigned>(keep & 0xFFFF), d);
            pack16(_mm256_extracti128_si256(first, 1), static_cast<unsigned>((keep >> 16) & 0xFFFF), d);
            pack16(_mm256_castsi256_si128(second), static_cast<unsigned>((keep >> 32) & 0xFFFF), d);
            pack16(_mm256_extracti128_si256(second, 1), static_cast<unsigned>(keep >> 48), d);
        }
        after_lead = ((m.lead & ~trail) >> (BLOCK - 1)) != 0;
        s += BLOCK;
    }
    return widen_bytes(s, end, d, after_lead);
}
#endif

using ChunkLoop = Scan (*)(const std::uint8_t*&, const std::uint8_t*, std::uint8_t*&, bool&);

ChunkLoop chunk_loop(WidenPath path) {
    switch (path) {
    case WidenPath::portable:
        return widen_chunk_portable;
    case WidenPath::avx512:
#if defined(QM_WIDEN_X86)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
            __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
            __builtin_cpu_supports("popcnt"))
            return widen_chunk_avx512;
#endif
        return nullptr;
    case WidenPath::avx2:
#if defined(QM_WIDEN_X86)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt"))
            return widen_chunk_avx2;
#endif
        return nullptr;
    }
    return nullptr;
}

WidenPath best_path() {
    for (WidenPath path : {WidenPath::avx512, WidenPath::avx2}) {
        if (chunk_loop(path) != nullptr) return path;
    }
    return WidenPath::portable;
}

struct ChosenLoop {
    WidenPath path;
    ChunkLoop loop;
};

ChosenLoop& chosen_loop() {
    static ChosenLoop chosen{best_path(), chunk_loop(best_path())};
    return chosen;
}

}  // namespace

const char* widen_path_name(WidenPath path) {
    switch (path) {
    case WidenPath::portable:
        return "portable";
    case WidenPath::avx2:
        return "avx2";
    case WidenPath::avx512:
        return "avx512";
    }
    return "?";
}

bool widen_path_available(WidenPath path) { return chunk_loop(path) != nullptr; }

bool set_widen_path(WidenPath path) {
    const ChunkLoop loop = chunk_loop(path);
    if (loop == nullptr) return false;
    chosen_loop() = ChosenLoop{path, loop};
    return true;
}

WidenPath widen_path() { return chosen_loop().path; }

WidenEnd widen_text(plat::InStream& in, plat::OutStream& out) {
    const std::size_t chunk_max = std::max<std::size_t>(out.buffer_size() / 2, 1);
    const ChunkLoop loop = chosen_loop().loop;
    bool after_lead = false;
    for (;;) {
        std::size_t avail = 0;
        const std::uint8_t* const p = in.peek(avail);
        if (avail == 0) break;
        const std::size_t take = std::min(avail, chunk_max);
        std::uint8_t* const o = out.reserve(2 * take);
        if (o == nullptr) return WidenEnd::write_failed;
        const std::uint8_t* s = p;
        std::uint8_t* d = o;
        const Scan scan = loop(s, p + take, d, after_lead);
        out.advance(static_cast<std::size_t>(d - o));
        in.skip(static_cast<std::size_t>(s - p));
        if (scan == Scan::no_full_width) return WidenEnd::no_full_width;
        if (scan == Scan::text_end) return after_lead ? WidenEnd::eof_after_lead : WidenEnd::text_end;
    }
    if (in.failed()) return WidenEnd::read_failed;
    return after_lead ? WidenEnd::eof_after_lead : WidenEnd::text_end;
}
