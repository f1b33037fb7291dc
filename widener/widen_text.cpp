#include "widen_text.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "kernels/kernel.h"

namespace qmwide {

WidenEnd widen_text(plat::InStream& in, plat::OutStream& out) {
    const std::size_t chunk_max = std::max<std::size_t>(out.buffer_size() / 2, 1);
    const WidenKernelFn kernel = chosen_widen_kernel_fn();
    bool after_lead = false;
    for (;;) {
        std::size_t avail = 0;
        const std::uint8_t* const p = in.peek(avail);
        if (avail == 0) break;
        const std::size_t take = std::min(avail, chunk_max);
        std::uint8_t* const o = out.reserve(2 * take);
        if (o == nullptr) return WidenEnd::write_failed;
        const WidenStep step = kernel(p, p + take, o, after_lead);
        assert(step.in >= p && step.in <= p + take && step.out >= o && step.out <= o + 2 * take);
        out.advance(static_cast<std::size_t>(step.out - o));
        in.skip(static_cast<std::size_t>(step.in - p));
        after_lead = step.after_lead;
        if (step.scan == WidenScan::no_full_width) return WidenEnd::no_full_width;
        if (step.scan == WidenScan::text_end) return after_lead ? WidenEnd::eof_after_lead : WidenEnd::text_end;
    }
    if (in.failed()) return WidenEnd::read_failed;
    return after_lead ? WidenEnd::eof_after_lead : WidenEnd::text_end;
}

}  // namespace qmwide
