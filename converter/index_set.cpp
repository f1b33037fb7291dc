#include "index_set.h"

#include "commit.h"
#include "counted_member.h"
#include "directory_turn.h"
#include "gpi.h"
#include "names.h"
#include "recovery.h"

namespace qmconv {

Outcome convert_index_set(ConvContext& ctx, const std::string& idx_name) {
    // Held until the set is committed or its work files are gone.
    DirectoryTurn turn;
    const TurnTaken taken = take_turn_and_recover(ctx, turn);
    if (taken.outcome.failed()) return taken.outcome;
    const Recovery& recovery = taken.recovery;
    // A set that a stopped run left half replaced, finished just now by its
    // journal, is the conversion asked for: it is done.
    std::string disk_name;
    if (recovery.what == Recovered::finished_set &&
        resolve_typed_name(ctx, idx_name, typed_spelling(idx_name, ctx.typed_name), disk_name) &&
        disk_name == recovery.finished_set)
        return Outcome::set_finished();
    // A journal still in place names the work files this set needs: they
    // are not made, truncated or removed while it does.
    if (Outcome failed = set_work_names_free(recovery)) return failed;

    // The work files of the steps that succeeded go with these when a later
    // step fails.
    std::vector<CommitMember> set(3);
    if (Outcome failed = convert_idx(ctx, idx_name, &set[0])) return failed;
    if (Outcome failed = convert_usf(ctx, companion_name(idx_name, "USF"), &set[1])) return failed;
    if (Outcome failed = convert_gpi(ctx, companion_name(idx_name, "GPI"), &set[2])) return failed;
    // Each member's sync may have run while the next was converted.
    for (CommitMember& r : set) {
        if (!r.work.settle()) return Failure(MSG_WRITE_FAILED, r.name);
    }
    return commit_replacements(ctx, set);
}

}  // namespace qmconv
