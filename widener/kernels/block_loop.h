// The block loop every kernel runs, written once. A kernel file includes
// this header and instantiates widen_blocks with its own instruction set's
// type, which says how to load 64 bytes, classify them into bit masks and
// write what a block without stops gives.
//
// Everything here has internal linkage: each kernel file is compiled with
// its own instruction-set flags, so no copy of a helper built for one set
// may stand in for another file's at link time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernel.h"
#include "tables.h"

#if !defined(__GNUC__) && !defined(__clang__)
#include <bit>
#endif

namespace widen_kernels {

// The byte-at-a-time loop, the model of every kernel (byte_loop.cpp, built
// with the default flags). Every block with a stop and every tail shorter
// than a block goes through it.
WidenStep widen_bytes(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead);

namespace {

inline unsigned count_bits(std::uint64_t x) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_popcountll(x));
#else
    return static_cast<unsigned>(std::popcount(x));
#endif
}

// One bit per byte of a 64-byte block (bit i for byte i).
struct BlockClasses {
    std::uint64_t lead = 0;    // lead-class bytes (SJ_LEAD)
    std::uint64_t cr = 0;
    std::uint64_t lf = 0;
    std::uint64_t ctrl_z = 0;
    std::uint64_t wide = 0;    // bytes with a full-width form
};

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

// What a block gives. In a block without stops every byte gives one byte,
// itself, or two: a CR right before an LF gives the CR and that LF gives
// itself, so CR LF stays CR LF; any other LF gives CR LF and a byte that
// widens (not as a trail byte) its full-width code.
struct BlockPlan {
    std::uint64_t two;  // the bytes that give two
    unsigned length;    // bytes taken: 64, or 63 when the last is a CR whose LF is in the next block
    bool stop;          // the block goes byte by byte
    bool after_lead;    // the first byte not taken trails a lead byte
};

// A block stops on a Ctrl-Z anywhere, a byte without a full-width form that
// is no trail byte, a CR as a trail byte (it is dropped between the lead
// byte and its trail) and a CR that is dropped (one not followed by an LF).
inline BlockPlan plan_block(const BlockClasses& m, bool after_lead) {
    const std::uint64_t trail = trail_mask(m.lead, after_lead);
    const bool cr_last = ((m.cr & ~trail) >> (BLOCK - 1)) != 0;
    const std::uint64_t taken = cr_last ? ~std::uint64_t{0} >> 1 : ~std::uint64_t{0};
    const std::uint64_t known = m.wide | m.lead | m.cr | m.lf;
    const std::uint64_t cr_before_lf = m.cr & (m.lf >> 1);
    const std::uint64_t stops = m.ctrl_z | (~known & ~trail) | (m.cr & trail) | (m.cr & ~cr_before_lf & taken);
    BlockPlan p{};
    p.stop = stops != 0;
    p.two = (m.wide & ~trail) | (m.lf & ~(m.cr << 1));
    p.length = cr_last ? BLOCK - 1 : BLOCK;
    // A lead byte at 62 would make the CR at 63 its trail: a stop.
    p.after_lead = !cr_last && ((m.lead & ~trail) >> (BLOCK - 1)) != 0;
    return p;
}

// Isa provides:
//   Block load(const std::uint8_t* in): the 64 bytes at in;
//   BlockClasses classify(const Block&);
//   void emit(const Block&, std::uint64_t two, std::uint8_t* out): writes
//     at out, in order, what each of the 64 bytes gives by `two` (a byte
//     gives itself unless its bit is set); it may write past the end of
//     that, within 128 bytes of out.
template <class Isa>
WidenStep widen_blocks(const std::uint8_t* in, const std::uint8_t* const end, std::uint8_t* out, bool after_lead) {
    while (static_cast<std::size_t>(end - in) >= BLOCK) {
        const typename Isa::Block block = Isa::load(in);
        const BlockPlan p = plan_block(Isa::classify(block), after_lead);
        if (p.stop) {
            const WidenStep step = widen_bytes(in, in + BLOCK, out, after_lead);
            if (step.scan != WidenScan::more) return step;
            in = step.in;
            out = step.out;
            after_lead = step.after_lead;
            continue;
        }
        if (p.two == 0) std::memcpy(out, in, BLOCK);  // kanji and line ends only
        else Isa::emit(block, p.two, out);
        out += p.length + count_bits(p.two);
        in += p.length;
        after_lead = p.after_lead;
    }
    return widen_bytes(in, end, out, after_lead);
}

}  // namespace
}  // namespace widen_kernels
