// The scalar kernel: plain C++ with table lookups, built for every
// processor and the one the others are measured against. Each byte is
// classified and emitted by tables indexed with its value, the state in
// locals, so that nothing the loop stores can alias what it reads next.
#include "block_loop.h"
#include "entries.h"

namespace qmwide::kernels {
namespace {

struct Scalar {
    static constexpr bool DROPS_BYTES = false;

    using Block = const std::uint8_t*;

    static Block load(const std::uint8_t* in) { return in; }

    // Eight bytes at a time: each byte's class bits, shifted by its place,
    // OR together into one 8-bit mask per class.
    static BlockClasses classify(Block b) {
        BlockClasses m;
        for (unsigned g = 0; g < BLOCK; g += 8) {
            std::uint64_t acc = 0;
            for (unsigned i = 0; i < 8; ++i) acc |= CLASSES.bits[b[g + i]] << i;
            m.lead |= ((acc >> CLASS_LEAD) & 0xFF) << g;
            m.cr |= ((acc >> CLASS_CR) & 0xFF) << g;
            m.lf |= ((acc >> CLASS_LF) & 0xFF) << g;
            m.ctrl_z |= ((acc >> CLASS_CTRL_Z) & 0xFF) << g;
            m.wide |= ((acc >> CLASS_WIDE) & 0xFF) << g;
        }
        return m;
    }

    // Two bytes stored for every byte; the output moves on by one or two.
    // A block of two-byte characters and line ends is copied as it is.
    static std::uint8_t* emit(Block b, std::uint64_t two, std::uint8_t* out) {
        if (two == 0) {
            std::memcpy(out, b, BLOCK);
            return out + BLOCK;
        }
        std::uint8_t* d = out;
        std::uint64_t bits = two;
#pragma GCC unroll 16
        for (unsigned i = 0; i < BLOCK; ++i, bits >>= 1) {
            const auto t = static_cast<unsigned>(bits & 1U);
            std::memcpy(d, EMIT.at[t][b[i]], 2);
            d += 1 + t;
        }
        return d;
    }
};

}  // namespace

WidenStep widen_scalar(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead) {
    return widen_blocks<Scalar>(in, end, out, after_lead);
}

}  // namespace qmwide::kernels
