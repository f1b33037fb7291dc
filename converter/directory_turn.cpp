/*
 * Takes the work directory's lock, reporting a refusal as a work-file failure.
 */
#include "directory_turn.h"

namespace qmconv {

Outcome DirectoryTurn::take(ConvContext& ctx) {
    if (!lock_.acquire(ctx.fs, WORK_DIR)) return Failure(MSG_WORKFILE_OPEN_FAILED);
    return Outcome::success();
}

}  // namespace qmconv
