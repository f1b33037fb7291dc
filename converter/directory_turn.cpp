#include "directory_turn.h"

namespace qmconv {

Outcome DirectoryTurn::take(ConvContext& ctx) {
    if (!lock_.acquire(ctx.fs, WORK_DIR)) return Failure(MSG_WORKFILE_OPEN_FAILED, {}, ctx.fs.last_error());
    return Outcome::success();
}

}  // namespace qmconv
