// What the converter's fuzz targets share: one qmconv run on a disk in memory.
#pragma once

#include "converter/context.h"
#include "converter/frontend.h"
#include "fuzz_check.h"

namespace fuzzcheck {

// Runs qmconv on `mem` with the name typed and the buffer size of `s`,
// failing operation `fail_at` (0: none) or, with `stop`, stopping there.
template <typename Setup>
Outcome run_qmconv_on(plat::MemoryFileServices& mem, const Setup& s, long fail_at = 0, bool stop = false) {
    return run_tool(
        mem, fail_at,
        [&](plat::FileServices& fs, plat::Console& con) {
            qmconv::ConvContext ctx(fs, con);
            ctx.buffer_size = s.buffer_size;
            return qmconv::run_qmconv(ctx, {s.typed});
        },
        stop);
}

}  // namespace fuzzcheck
