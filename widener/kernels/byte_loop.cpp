// The byte-at-a-time loop: what the text streams and the mapping say, one
// byte after another. The block loops fall back on it for every block that
// holds a stop and for the bytes after the last whole block.
#include "block_loop.h"

namespace qmwide::kernels {

WidenStep widen_bytes(const std::uint8_t* in, const std::uint8_t* const end, std::uint8_t* out, bool after_lead) {
    const std::uint8_t* s = in;
    std::uint8_t* d = out;
    for (;;) {
        if (after_lead) {
            // The byte after a lead byte is written as it is (an LF as CR LF),
            // whatever it is; a CR before it is dropped, a Ctrl-Z ends the text.
            while (s != end && *s == CR) ++s;
            if (s == end) return {s, d, true, WidenScan::more};
            const std::uint8_t t = *s;
            if (t == CTRL_Z) return {s, d, true, WidenScan::text_end};
            if (t == LF) *d++ = CR;
            *d++ = t;
            ++s;
            after_lead = false;
        }
        if (s == end) return {s, d, false, WidenScan::more};
        const std::uint8_t c = *s;
        switch (BYTES.kind[c]) {
        case K_WIDE:
        case K_LF:
            d[0] = BYTES.hi[c];
            d[1] = BYTES.lo[c];
            d += 2;
            break;
        case K_CR:
            break;
        case K_LEAD:
            *d++ = c;
            after_lead = true;
            break;
        case K_END:
            return {s, d, false, WidenScan::text_end};
        case K_BAD:
            return {s, d, false, WidenScan::no_full_width};
        }
        ++s;
    }
}

}  // namespace qmwide::kernels
