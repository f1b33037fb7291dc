/*
 * Copies the head with its record count, then as many records as it states, into a work file that
 * a later commit puts in place.
 */
#include "usf.h"

#include <cstdint>

#include "index_layout.h"
#include "names.h"
#include "record_count.h"

namespace qmconv {

Outcome convert_usf(ConvContext& ctx, const std::string& usf_name, Replacement* done) {
    Step step(ctx, usf_name, WORK_USF);
    if (Outcome failed = step.begin()) return failed;

    std::uint8_t count_bytes[USF_HEAD_SIZE];
    std::int16_t count = 0;
    if (Outcome failed = step.copy_counted_head(count_bytes, sizeof count_bytes, count)) return failed;
    if (negative_count_hides_records(count, step.src)) return step.fail(MSG_BAD_CONTENT);

    // The records are copied unchanged; bytes after the last one are dropped.
    if (count > 0) {
        // Widened before multiplying; a zero count leaves just the head.
        if (Outcome failed = step.copy(static_cast<std::uint64_t>(count) * USF_RECORD_SIZE)) return failed;
    }

    if (Outcome failed = step.end()) return failed;
    // Moves the pending file out of `step`, so that it outlives this function.
    if (done != nullptr) *done = step.replacement();
    return Outcome::success();
}

}  // namespace qmconv
