// The scalar kernel: plain C++ on 64-bit words, built for every processor
// and the one the others are measured against. A block's eight words are
// turned into eight bit planes (plane k holds bit k of each of the 64
// bytes), so that every byte class is a few logic operations on whole
// masks. A block with few bytes that give two (two-byte characters and
// line ends) is stored word by word with a short copy after each such
// byte; any other two bytes at a time, one table lookup per byte and one
// 4-byte store per pair, its bytes taken from the word in a register, so
// that nothing the loop stores can alias what it reads next.
#include <bit>

#include "block_loop.h"

namespace qmwide::kernels {
namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "the words are read in one of the two byte orders");

// The eight bytes at p, byte i in bits [8i, 8i + 8) in either byte order.
inline std::uint64_t load_word(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    } else {
        std::uint64_t w = 0;
        for (unsigned i = 0; i < 8; ++i) w |= std::uint64_t{p[i]} << (8 * i);
        return w;
    }
}

// What byte c gives at [2c + t]: itself for t = 0 (the second byte is not
// counted), its two bytes for t = 1.
struct PairTable {
    std::uint16_t pair[512];
};

consteval PairTable make_pair_table() {
    PairTable t{};
    for (unsigned c = 0; c < 256; ++c) {
        t.pair[2 * c] = static_cast<std::uint16_t>(c);
        t.pair[2 * c + 1] = PAIR_CODES.of[c];
    }
    return t;
}

inline constexpr PairTable PAIRS = make_pair_table();

// What two bytes give together, by the pattern tt of those of them that
// give two (bit 0 for the first): the first byte c's output at [4c + tt] of
// `first`, the second byte c's at [4c + tt] of `second`, moved up past the
// first's, so that the two OR'ed are the pair's bytes, low byte first.
// places[m], for the pattern m of a word's 8 bytes: byte 0 what the word
// gives, byte k (1 to 3) where its pair k starts.
struct DuoTables {
    std::uint16_t first[1024];
    std::uint32_t second[1024];
    std::uint32_t places[256];
};

consteval DuoTables make_duo_tables() {
    DuoTables t{};
    for (unsigned c = 0; c < 256; ++c) {
        for (unsigned tt = 0; tt < 4; ++tt) {
            t.first[4 * c + tt] = PAIRS.pair[2 * c + (tt & 1)];
            t.second[4 * c + tt] = std::uint32_t{PAIRS.pair[2 * c + (tt >> 1)]} << (8 + 8 * (tt & 1));
        }
    }
    for (unsigned m = 0; m < 256; ++m) {
        std::uint32_t at = 8 + static_cast<unsigned>(std::popcount(m));
        for (unsigned k = 1; k < 4; ++k) {
            const auto before = static_cast<unsigned>(std::popcount(m & ((1U << (2 * k)) - 1)));
            at |= (2 * k + before) << (8 * k);
        }
        t.places[m] = at;
    }
    return t;
}

inline constexpr DuoTables DUOS = make_duo_tables();

// The four bytes of q at d, the low one first.
inline void store_quad(std::uint8_t* d, std::uint32_t q) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(d, &q, 4);
    } else {
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(q), static_cast<std::uint8_t>(q >> 8),
                                       static_cast<std::uint8_t>(q >> 16), static_cast<std::uint8_t>(q >> 24)};
        std::memcpy(d, bytes, 4);
    }
}

inline void store_pair(std::uint8_t* d, std::uint16_t pair) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(pair), static_cast<std::uint8_t>(pair >> 8)};
    std::memcpy(d, bytes, 2);
}

// Swaps the bits of words g and g + (1 << j) (for g without bit j) whose
// places differ by `shift` under `mask`: bit q + shift of the first for bit
// q of the second, where q is in `mask`. In the 9-bit address of a bit
// (word, place) this swaps bit j of the word with one bit of the place.
template <unsigned J, unsigned SHIFT>
constexpr void swap_address_bits(std::uint64_t (&w)[8], std::uint64_t mask) {
    for (unsigned g = 0; g < 8; ++g) {
        if (g & (1U << J)) continue;
        std::uint64_t& a = w[g];
        std::uint64_t& b = w[g | (1U << J)];
        const std::uint64_t t = ((a >> SHIFT) ^ b) & mask;
        b ^= t;
        a ^= t << SHIFT;
    }
}

// Eight words of eight bytes each to eight bit planes: bit k of byte i of
// word g moves to bit 8g + i of word k. The place 8i + k and the word g
// swap their address bits twice: the word takes i and the place's high
// bits g, then the word takes k and the place's low bits i.
constexpr void transpose_bits(std::uint64_t (&w)[8]) {
    swap_address_bits<2, 32>(w, 0x00000000FFFFFFFFULL);
    swap_address_bits<1, 16>(w, 0x0000FFFF0000FFFFULL);
    swap_address_bits<0, 8>(w, 0x00FF00FF00FF00FFULL);
    swap_address_bits<2, 4>(w, 0x0F0F0F0F0F0F0F0FULL);
    swap_address_bits<1, 2>(w, 0x3333333333333333ULL);
    swap_address_bits<0, 1>(w, 0x5555555555555555ULL);
}

// The classes of the bytes whose bit k is set in plane p[k], as the byte
// loop tells them apart (BYTES.kind).
struct Classes {
    std::uint64_t lead;
    std::uint64_t wide;
    std::uint64_t cr;
    std::uint64_t lf;
    std::uint64_t ctrl_z;
    std::uint64_t bad;  // no full-width form, no lead byte, no CR or LF: the Ctrl-Z among them
};

constexpr Classes classes_of_planes(const std::uint64_t (&p)[8]) {
    const std::uint64_t low_ones_432 = p[4] & p[3] & p[2];
    const std::uint64_t low_nonzero = p[4] | p[3] | p[2] | p[1] | p[0];
    const std::uint64_t ones_65 = p[6] & p[5];
    const std::uint64_t above_1f = p[7] | p[6] | p[5];
    // Above 0x1F, what is neither lead byte nor widens: 0x7F and 0xFD-0xFF
    // (bits 6 and 5 set), 0x80 and 0xA0 (bit 7 set, bits 6-0 clear but 5).
    const std::uint64_t odd =
        (ones_65 & ((~p[7] & low_ones_432 & p[1] & p[0]) | (p[7] & low_ones_432 & (p[1] | p[0])))) |
        (p[7] & ~(p[6] | low_nonzero));
    // 0x0A, 0x0D, 0x1A and 0x1D: the controls with bit 3 set, bits 1 and 0
    // apart and bit 2 as bit 0.
    const std::uint64_t ends = ~above_1f & p[3] & (p[1] ^ p[0]) & ~(p[2] ^ p[0]);
    const std::uint64_t cr_lf = ends & ~p[4];
    Classes m{};
    // 0x80-0x9F and 0xE0-0xFF, bits 6 and 5 alike.
    m.lead = p[7] & ~((p[6] ^ p[5]) | odd);
    m.wide = above_1f & ~(odd | m.lead);
    m.cr = cr_lf & p[0];
    m.lf = cr_lf & ~p[0];
    m.ctrl_z = ends & p[4] & ~p[0];
    m.bad = odd | (~above_1f & ~cr_lf);
    return m;
}

// Every byte value, as the only byte of its planes, gets its class and no
// other.
consteval bool planes_give_each_byte_its_kind() {
    for (unsigned c = 0; c < 256; ++c) {
        std::uint64_t p[8];
        for (unsigned k = 0; k < 8; ++k) p[k] = (c >> k) & 1U;
        const Classes m = classes_of_planes(p);
        const Kind kind = BYTES.kind[c];
        if ((m.lead & 1) != (kind == K_LEAD) || (m.wide & 1) != (kind == K_WIDE) || (m.cr & 1) != (kind == K_CR) ||
            (m.lf & 1) != (kind == K_LF) || (m.ctrl_z & 1) != (kind == K_END) ||
            (m.bad & 1) != (kind == K_BAD || kind == K_END))
            return false;
    }
    return true;
}
static_assert(planes_give_each_byte_its_kind(), "the plane logic differs from BYTES.kind");

// The transposition moves bit k of byte n to bit n of plane k, checked on
// 64 bytes among which each bit is both set and clear.
consteval bool transpose_makes_planes() {
    std::uint8_t bytes[BLOCK];
    for (unsigned n = 0; n < BLOCK; ++n) bytes[n] = static_cast<std::uint8_t>(n * 37 + 11);
    std::uint64_t w[8] = {};
    for (unsigned n = 0; n < BLOCK; ++n) w[n / 8] |= std::uint64_t{bytes[n]} << (8 * (n % 8));
    transpose_bits(w);
    for (unsigned n = 0; n < BLOCK; ++n) {
        for (unsigned k = 0; k < 8; ++k) {
            if (((w[k] >> n) & 1U) != ((unsigned{bytes[n]} >> k) & 1U)) return false;
        }
    }
    return true;
}
static_assert(transpose_makes_planes());

// After a block with at most this many bytes that give two the next goes
// by emit_runs, after any other byte by byte: texts run long in one kind.
inline constexpr unsigned FEW_TWOS = 20;

// Byte g of the result: the number of bits set in bytes 0 to g of x.
inline std::uint64_t counts_up_to_each_byte(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ULL;
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return x * 0x0101010101010101ULL;
}

// A block whose bytes mostly give themselves: each word stored where its
// first byte goes, then for each byte that gives two, in order, its pair and
// the 8 bytes after it one place further on. A byte up to 8 after the last
// such byte before it gets its place from that byte's copy, one further
// away from its word's store (the later copies write only past it); `ahead`
// is counts_up_to_each_byte(two). Reads up to 8 bytes past the block and
// writes within 136 bytes of out.
inline std::uint8_t* emit_runs(const std::uint8_t* b, std::uint64_t two, std::uint64_t ahead, std::uint8_t* out) {
    const std::uint64_t before = ahead << 8;  // byte g: the bytes that give two before word g
#pragma GCC unroll 8
    for (unsigned g = 0; g < BLOCK / 8; ++g) std::memcpy(out + 8 * g + ((before >> (8 * g)) & 0xFF), b + 8 * g, 8);
    std::uint8_t* d = out;  // byte i of the block, after the bytes that gave two so far, goes to d + i
    while (two != 0) {
        const auto i = static_cast<unsigned>(std::countr_zero(two));
        two &= two - 1;
        store_pair(d + i, PAIRS.pair[2U * b[i] + 1]);
        ++d;
        std::memcpy(d + i + 1, b + i + 1, 8);
    }
    return d + BLOCK;
}

struct Scalar {
    static constexpr bool DROPS_BYTES = false;

    using Block = const std::uint8_t*;  // the words are read where they lie

    static Block load(const std::uint8_t* in) { return in; }

    static BlockClasses classify(const std::uint8_t* b) {
        std::uint64_t w[8];
        for (unsigned g = 0; g < 8; ++g) w[g] = load_word(b + 8 * g);
        transpose_bits(w);
        const Classes c = classes_of_planes(w);
        BlockClasses m;
        m.lead = c.lead;
        m.wide = c.wide;
        m.cr = c.cr;
        m.lf = c.lf;
        m.ctrl_z = c.ctrl_z;
        return m;
    }

    // Four bytes stored for every two, which give two to four of them; the
    // output moves on by that many. The bytes come out of the word loaded
    // and the places of the pairs from one table lookup by the word's
    // pattern, so that the loop reads no memory but the tables and adds no
    // lengths up pair by pair. Each word's bytes are placed from its own
    // start, which the word before it gives. The last store ends past the
    // output by as many bytes as its pair gives one for, so all are within
    // 128 bytes of out.
    static std::uint8_t* emit_pairs(const std::uint8_t* b, std::uint64_t two, std::uint8_t* out) {
        std::uint8_t* d = out;
        std::uint64_t bits = two;
        for (unsigned g = 0; g < BLOCK / 8; ++g) {
            const std::uint64_t w = load_word(b + 8 * g);
            const std::uint32_t at = DUOS.places[bits & 0xFF];
#pragma GCC unroll 4
            for (unsigned i = 0; i < 8; i += 2, bits >>= 2) {
                const auto tt = static_cast<unsigned>(bits) & 3U;
                const auto first = static_cast<std::uint8_t>(w >> (8 * i));
                const auto second = static_cast<std::uint8_t>(w >> (8 * i + 8));
                const std::size_t place = i == 0 ? 0U : (at >> (4 * i)) & 0xFFU;
                store_quad(d + place, DUOS.first[4U * first + tt] | DUOS.second[4U * second + tt]);
            }
            d += static_cast<std::uint8_t>(at);
        }
        return d;
    }

    // The block before gave few bytes two: this one likely too, and goes by
    // emit_runs; after any other, two bytes at a time.
    struct EmitState {
        bool few_twos = true;
    };

    // emit_runs while the 8 bytes after the block may be read and its output
    // has room for 136 bytes (2 for each byte left).
    static std::uint8_t* emit(EmitState& state, const std::uint8_t* b, std::uint64_t two, std::uint8_t* out,
                              std::size_t left) {
        if (state.few_twos && left >= BLOCK + 8) {
            const std::uint64_t ahead = counts_up_to_each_byte(two);
            state.few_twos = (ahead >> 56) <= FEW_TWOS;
            return emit_runs(b, two, ahead, out);
        }
        std::uint8_t* const end = emit_pairs(b, two, out);
        state.few_twos = static_cast<std::size_t>(end - out) <= BLOCK + FEW_TWOS;
        return end;
    }
};

}  // namespace

WidenStep widen_scalar(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead) {
    return widen_blocks<Scalar>(in, end, out, after_lead);
}

}  // namespace qmwide::kernels
