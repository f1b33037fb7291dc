// The block loop every kernel runs, written once. A kernel file includes
// this header and instantiates widen_blocks with its own instruction set's
// type, which says how to load 64 bytes, classify them into bit masks and
// write what a block without stops gives.
//
// The scalar, SSE4.1, AVX-512 and NEON kernels run it; the scalar one keeps
// its choice between two writers as state of its emit hook. The AVX2
// kernels keep a loop of their own (avx2.cpp), which tells the common block
// from fewer masks (no Ctrl-Z compare unless a byte of no class trails, no
// mask of the widening bytes) and has a loop without lone LFs: run through
// this loop with the same emit they took 12.0 ms for 64 MiB where their own
// takes 10.7, on both texts (AMD EPYC, family 26 model 2; the median of
// five runs, both loops in each).
//
// Everything here has internal linkage: each kernel file is compiled with
// its own instruction-set flags, so no copy of a helper built for one set
// may stand in for another file's at link time.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernel.h"
#include "tables.h"

#if !defined(__GNUC__) && !defined(__clang__)
#include <bit>
#endif

namespace qmwide::kernels {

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
    std::uint64_t lead = 0;  // lead-class bytes (plat::is_sjis_lead_byte)
    std::uint64_t cr = 0;
    std::uint64_t lf = 0;
    std::uint64_t ctrl_z = 0;
    std::uint64_t wide = 0;  // bytes with a full-width form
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
// widens (not as a trail byte) its full-width code. Blocks keep their
// 64-byte stride: a CR at the end of one looks at the next block's first
// byte.
struct BlockPlan {
    std::uint64_t two;  // the bytes that give two
    bool stop;          // the block goes byte by byte
    bool after_lead;    // the byte after the block trails a lead byte
    bool cr_written;    // the block's last byte is a CR given as itself: the next byte is its LF
};

// A block stops on a Ctrl-Z anywhere, a byte without a full-width form that
// is no trail byte, a CR as a trail byte (it is dropped between the lead
// byte and its trail) and a CR that is dropped (one not followed by an LF).
// cr_before: the byte before the block was a CR given as itself, so byte 0
// is an LF that gives only itself. next_is_lf: the byte after the block is
// known and an LF.
inline BlockPlan plan_block(const BlockClasses& m, bool after_lead, bool cr_before, bool next_is_lf) {
    const std::uint64_t trail = trail_mask(m.lead, after_lead);
    const std::uint64_t known = m.wide | m.lead | m.cr | m.lf;
    const std::uint64_t cr_before_lf = m.cr & ((m.lf >> 1) | (std::uint64_t{next_is_lf} << (BLOCK - 1)));
    const std::uint64_t stops = m.ctrl_z | (~known & ~trail) | (m.cr & trail) | (m.cr & ~cr_before_lf);
    BlockPlan p{};
    p.stop = stops != 0;
    p.two = (m.wide & ~trail) | (m.lf & ~((m.cr << 1) | std::uint64_t{cr_before}));
    p.after_lead = ((m.lead & ~trail) >> (BLOCK - 1)) != 0;
    p.cr_written = (cr_before_lf >> (BLOCK - 1)) != 0;
    return p;
}

// For a kernel that can drop bytes as it packs (AVX-512's compress): a CR
// outside a trail gives nothing and every LF gives CR LF, so a block stops
// only on a Ctrl-Z, a byte without a full-width form outside a trail, or a
// CR as a trail byte.
struct DroppingPlan {
    std::uint64_t two;   // the bytes that give two
    std::uint64_t drop;  // the bytes that give nothing
    bool stop;
    bool after_lead;
};

inline DroppingPlan plan_dropping_block(const BlockClasses& m, bool after_lead) {
    const std::uint64_t trail = trail_mask(m.lead, after_lead);
    const std::uint64_t known = m.wide | m.lead | m.cr | m.lf;
    DroppingPlan p{};
    p.stop = (m.ctrl_z | (~known & ~trail) | (m.cr & trail)) != 0;
    p.two = (m.wide & ~trail) | m.lf;
    p.drop = m.cr;
    p.after_lead = ((m.lead & ~trail) >> (BLOCK - 1)) != 0;
    return p;
}

// A block with a stop, byte by byte; out of line, so that the block loop
// keeps its registers for the blocks without. cr_written: `in` is the LF
// of a CR the block before gave as itself.
[[gnu::noinline]] inline WidenStep stop_block(const std::uint8_t* in, std::uint8_t* out, bool after_lead,
                                              bool cr_written) {
    const std::uint8_t* const block_end = in + BLOCK;
    if (cr_written) {  // the byte loop would give that LF a second CR
        *out++ = LF;
        ++in;
    }
    return widen_bytes(in, block_end, out, after_lead);
}

// Isa provides:
//   Block load(const std::uint8_t* in): the 64 bytes at in;
//   BlockClasses classify(const Block&);
//   std::uint8_t* emit(const Block&, std::uint64_t two, std::uint8_t* out):
//     writes at out, in order, what each of the 64 bytes gives by `two` (a
//     byte gives itself unless its bit is set) and returns the end of that;
//     it may write past the end, within 128 bytes of out;
// or, with an EmitState type (state it keeps from block to block, made
// afresh by each call of the loop),
//   std::uint8_t* emit(EmitState&, const Block&, std::uint64_t two, std::uint8_t* out, std::size_t left):
//     the same, where `left` is the count of input bytes from the block's
//     start to the end (at least BLOCK), so that it may read past the block
//     where there is input to read and write as far past its end as the
//     input left allows (2 * left bytes from out).
// or, with DROPS_BYTES set,
//   std::uint8_t* emit(const Block&, std::uint64_t two, std::uint64_t drop, std::uint8_t* out):
//     the same, and the bytes of `drop` give nothing.
template <class Isa>
concept KeepsEmitState = requires {
    typename Isa::EmitState;
};

template <class Isa>
WidenStep widen_blocks(const std::uint8_t* in, const std::uint8_t* const end, std::uint8_t* out, bool after_lead) {
    if constexpr (Isa::DROPS_BYTES) {
        while (static_cast<std::size_t>(end - in) >= BLOCK) {
            const typename Isa::Block block = Isa::load(in);
            const DroppingPlan p = plan_dropping_block(Isa::classify(block), after_lead);
            if (p.stop) {
                const WidenStep step = stop_block(in, out, after_lead, false);
                if (step.scan != WidenScan::more) return step;
                in = step.in;
                out = step.out;
                after_lead = step.after_lead;
                continue;
            }
            [[maybe_unused]] std::uint8_t* const block_out = out;
            out = Isa::emit(block, p.two, p.drop, out);
            assert(static_cast<unsigned>(out - block_out) == BLOCK + count_bits(p.two) - count_bits(p.drop));
            in += BLOCK;
            after_lead = p.after_lead;
        }
        return widen_bytes(in, end, out, after_lead);
    } else {
        bool cr_written = false;  // the byte before `in` was a CR given as itself; `in` is its LF
        [[maybe_unused]] auto state = [] {
            if constexpr (KeepsEmitState<Isa>) {
                return typename Isa::EmitState{};
            } else {
                return 0;
            }
        }();
        while (static_cast<std::size_t>(end - in) >= BLOCK) {
            const auto left = static_cast<std::size_t>(end - in);
            const typename Isa::Block block = Isa::load(in);
            const bool next_is_lf = left > BLOCK && in[BLOCK] == LF;
            const BlockPlan p = plan_block(Isa::classify(block), after_lead, cr_written, next_is_lf);
            if (p.stop) {
                const WidenStep step = stop_block(in, out, after_lead, cr_written);
                if (step.scan != WidenScan::more) return step;
                in = step.in;
                out = step.out;
                after_lead = step.after_lead;
                cr_written = false;
                continue;
            }
            [[maybe_unused]] std::uint8_t* const block_out = out;
            if constexpr (KeepsEmitState<Isa>) {
                out = Isa::emit(state, block, p.two, out, left);
            } else {
                out = Isa::emit(block, p.two, out);
            }
            assert(static_cast<unsigned>(out - block_out) == BLOCK + count_bits(p.two));
            in += BLOCK;
            after_lead = p.after_lead;
            cr_written = p.cr_written;
        }
        if (cr_written) {
            *out++ = LF;
            ++in;
        }
        return widen_bytes(in, end, out, after_lead);
    }
}

}  // namespace
}  // namespace qmwide::kernels
