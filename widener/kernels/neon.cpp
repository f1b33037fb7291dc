// The NEON kernel (aarch64): 16 bytes at a time. The codes are looked up
// in 64-byte tables with tbl and tbx on four registers, and each 8 input
// bytes are packed with one tbl whose order comes from the table keyed by
// the bytes that give two. Advanced SIMD is part of every aarch64
// processor: no flags needed.
#include <arm_neon.h>

#include "block_loop.h"

namespace qmwide::kernels {
namespace {

struct Neon {
    static constexpr bool DROPS_BYTES = false;

    struct Block {
        uint8x16_t part[BLOCK / 16];
    };

    static Block load(const std::uint8_t* in) {
        Block b;
        for (unsigned p = 0; p < BLOCK / 16; ++p) b.part[p] = vld1q_u8(in + 16 * p);
        return b;
    }

    // c in r.
    static uint8x16_t in_range(uint8x16_t c, ByteRange r) {
        return vcleq_u8(vsubq_u8(c, vdupq_n_u8(r.first)), vdupq_n_u8(static_cast<std::uint8_t>(r.last - r.first)));
    }

    // The top bits of four compare results, one bit per byte.
    static std::uint64_t bits(const uint8x16_t (&m)[BLOCK / 16]) {
        static constexpr std::uint8_t WEIGHTS[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t w = vld1q_u8(WEIGHTS);
        const uint8x16_t a = vpaddq_u8(vandq_u8(m[0], w), vandq_u8(m[1], w));
        const uint8x16_t b = vpaddq_u8(vandq_u8(m[2], w), vandq_u8(m[3], w));
        const uint8x16_t ab = vpaddq_u8(a, b);
        return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(ab, ab)), 0);
    }

    static BlockClasses classify(const Block& b) {
        uint8x16_t lead[4], wide[4], cr[4], lf[4], ctrl_z[4];
        for (unsigned p = 0; p < BLOCK / 16; ++p) {
            const uint8x16_t c = b.part[p];
            lead[p] = vorrq_u8(in_range(c, LEAD_RANGES[0]), in_range(c, LEAD_RANGES[1]));
            wide[p] = vorrq_u8(in_range(c, WIDE_RANGES[0]), in_range(c, WIDE_RANGES[1]));
            cr[p] = vceqq_u8(c, vdupq_n_u8(CR));
            lf[p] = vceqq_u8(c, vdupq_n_u8(LF));
            ctrl_z[p] = vceqq_u8(c, vdupq_n_u8(CTRL_Z));
        }
        BlockClasses m;
        m.lead = bits(lead);
        m.wide = bits(wide);
        m.cr = bits(cr);
        m.lf = bits(lf);
        m.ctrl_z = bits(ctrl_z);
        return m;
    }

    // The byte in three 64-byte tables (0 where none has it).
    static uint8x16_t look_up(const std::uint8_t (&tables)[3][64], uint8x16_t c) {
        uint8x16_t r = vqtbl4q_u8(vld1q_u8_x4(tables[0]), vsubq_u8(c, vdupq_n_u8(NEON_TABLE_BASE[0])));
        r = vqtbx4q_u8(r, vld1q_u8_x4(tables[1]), vsubq_u8(c, vdupq_n_u8(NEON_TABLE_BASE[1])));
        return vqtbx4q_u8(r, vld1q_u8_x4(tables[2]), vsubq_u8(c, vdupq_n_u8(NEON_TABLE_BASE[2])));
    }

    // All ones in each byte whose bit of the 16 bits of m is set.
    static uint8x16_t byte_mask(unsigned m) {
        static constexpr std::uint8_t BITS[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t spread =
            vcombine_u8(vdup_n_u8(static_cast<std::uint8_t>(m & 0xFF)), vdup_n_u8(static_cast<std::uint8_t>(m >> 8)));
        return vtstq_u8(spread, vld1q_u8(BITS));
    }

    // hi in [0, 8) and lo in [8, 16) of pairs, packed by m.
    static std::uint8_t* pack8(uint8x16_t pairs, unsigned m, std::uint8_t* d) {
        vst1q_u8(d, vqtbl1q_u8(pairs, vld1q_u8(PACK.order[m])));
        return d + PACK.length[m];
    }

    static std::uint8_t* emit(const Block& b, std::uint64_t two, std::uint8_t* out) {
        std::uint8_t* d = out;
        for (unsigned p = 0; p < BLOCK / 16; ++p) {
            const uint8x16_t c = b.part[p];
            const auto m = static_cast<unsigned>(two >> (16 * p)) & 0xFFFFU;
            const uint8x16_t is_lf = vceqq_u8(c, vdupq_n_u8(LF));
            const uint8x16_t hi =
                vbslq_u8(byte_mask(m), vbslq_u8(is_lf, vdupq_n_u8(CR), look_up(NEON_TABLES.hi, c)), c);
            const uint8x16_t lo = vbslq_u8(is_lf, vdupq_n_u8(LF), look_up(NEON_TABLES.lo, c));
            d = pack8(vcombine_u8(vget_low_u8(hi), vget_low_u8(lo)), m & 0xFF, d);
            d = pack8(vcombine_u8(vget_high_u8(hi), vget_high_u8(lo)), m >> 8, d);
        }
        return d;
    }
};

}  // namespace

WidenStep widen_neon(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead) {
    return widen_blocks<Neon>(in, end, out, after_lead);
}

}  // namespace qmwide::kernels
