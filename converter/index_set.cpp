#include "index_set.h"

#include <cstdint>

#include "commit.h"
#include "directory_turn.h"
#include "gpi.h"
#include "index_layout.h"
#include "names.h"
#include "record_count.h"
#include "recovery.h"
#include "usf.h"

namespace qmconv {

Outcome convert_idx(ConvContext& ctx, const std::string& idx_name, Replacement* done) {
    plat::Buffer block;
    if (!block.obtain(IDX_BLOCK_SIZE)) return Failure(MSG_NO_MEMORY);
    Step step(ctx, idx_name, WORK_IDX);
    if (Outcome failed = step.begin()) return failed;

    std::int16_t count = 0;
    if (Outcome failed = step.copy_counted_head(block.data(), IDX_BLOCK_SIZE, count)) return failed;
    if (negative_count_hides_records(count, step.src)) return step.fail(MSG_BAD_CONTENT);

    // The records are copied unchanged; bytes after the last one are dropped.
    if (count > 0) {
        if (Outcome failed = step.copy(static_cast<std::uint64_t>(count) * IDX_RECORD_SIZE)) return failed;
    }

    if (Outcome failed = step.end()) return failed;
    if (done != nullptr) *done = step.replacement();
    return Outcome::success();
}

Outcome convert_index_set(ConvContext& ctx, const std::string& idx_name) {
    // Held until the set is committed or its work files are gone.
    DirectoryTurn turn;
    if (Outcome failed = turn.take(ctx)) return failed;
    const Recovery recovery = recover_interrupted_set(ctx, turn);
    if (recovery.what == Recovered::failed) return Failure(MSG_WORKFILE_OPEN_FAILED);
    // A set that a stopped run left half replaced, finished just now by its
    // journal, is the conversion asked for: it is done.
    std::string disk_name;
    if (recovery.what == Recovered::finished_set && resolve_name(ctx, idx_name, disk_name) &&
        disk_name == recovery.finished_set)
        return Outcome::success();

    // The work files of the steps that succeeded go with these when a later
    // step fails.
    std::vector<Replacement> set(3);
    if (Outcome failed = convert_idx(ctx, idx_name, &set[0])) return failed;
    if (Outcome failed = convert_usf(ctx, companion_name(idx_name, "USF"), &set[1])) return failed;
    if (Outcome failed = convert_gpi(ctx, companion_name(idx_name, "GPI"), &set[2])) return failed;
    return commit_replacements(ctx, set);
}

}  // namespace qmconv
