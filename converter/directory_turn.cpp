/*
 * Waits for the work directory's lock and turns a refusal into a failure carrying the file
 * services' last error.
 */
#include "directory_turn.h"

#include "messages.h"

namespace qmconv {

Outcome DirectoryTurn::take(ConvContext& ctx) {
    const plat::LockWait wait{.note = [&ctx] { print_message(ctx.wait_console(), MSG_LOCK_WAIT); }};
    if (!lock_.acquire(ctx.fs, WORK_DIR, wait)) return Failure(MSG_WORKFILE_OPEN_FAILED, {}, ctx.fs.last_error());
    return Outcome::success();
}

}  // namespace qmconv
