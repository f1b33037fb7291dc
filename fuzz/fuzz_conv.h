// What the converter's fuzz targets share: one qmconv run on a disk in memory.
#pragma once

#include <set>
#include <string>

#include "converter/context.h"
#include "converter/frontend.h"
#include "converter/names.h"
#include "fuzz_check.h"

namespace fuzzcheck {

// The names qmconv may remove, and put in place or swap out.
inline const std::set<std::string> QMCONV_WORK_NAMES = {qmconv::WORK_CFG, qmconv::WORK_IDX, qmconv::WORK_USF,
                                                        qmconv::WORK_GPI, qmconv::WORK_SET};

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
        stop, &QMCONV_WORK_NAMES);
}

}  // namespace fuzzcheck
