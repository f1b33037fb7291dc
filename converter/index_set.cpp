#include "index_set.h"

#include <cstdint>

#include "commit.h"
#include "gpi.h"
#include "index_layout.h"
#include "names.h"
#include "record_count.h"
#include "report.h"
#include "usf.h"

namespace qmconv {

ConvStatus convert_idx(ConvContext& ctx, const std::string& idx_name, Replacement* done) {
    plat::Buffer block;
    if (!block.obtain(IDX_BLOCK_SIZE)) return report_failure(ctx, MSG_NO_MEMORY);
    Step step(ctx, idx_name, WORK_IDX);
    if (conv_failed(step.begin())) return CONV_FAILED;

    std::int16_t count = 0;
    if (conv_failed(step.copy_counted_head(block.data(), IDX_BLOCK_SIZE, count))) return CONV_FAILED;
    if (negative_count_hides_records(count, step.src)) return step.fail(MSG_BAD_CONTENT);

    // The records are copied unchanged; bytes after the last one are dropped.
    if (count > 0 && conv_failed(step.copy(static_cast<std::uint64_t>(count) * IDX_RECORD_SIZE)))
        return CONV_FAILED;

    if (conv_failed(step.end())) return CONV_FAILED;
    if (done != nullptr) *done = step.replacement();
    return CONV_OK;
}

ConvStatus convert_index_set(ConvContext& ctx, const std::string& idx_name) {
    // Held until the set is committed or its work files are gone.
    WorkLock lock(ctx);
    if (!lock.held()) return report_failure(ctx, MSG_WORKFILE_OPEN_FAILED);
    // A set that a stopped run left half replaced, finished just now by its
    // journal, is the conversion asked for: it is done.
    std::string disk_name;
    if (!lock.finished_set().empty() && resolve_name(ctx, idx_name, disk_name) && disk_name == lock.finished_set())
        return CONV_OK;

    // The work files of the steps that succeeded go with these when a later
    // step fails.
    std::vector<Replacement> set(3);
    if (conv_failed(convert_idx(ctx, idx_name, &set[0]))) return CONV_FAILED;
    if (conv_failed(convert_usf(ctx, companion_name(idx_name, "USF"), &set[1]))) return CONV_FAILED;
    if (conv_failed(convert_gpi(ctx, companion_name(idx_name, "GPI"), &set[2]))) return CONV_FAILED;
    return commit_replacements(ctx, set);
}

}  // namespace qmconv
