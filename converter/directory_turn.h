// A run's turn at the work-file names of the current directory.
#pragma once

#include "context.h"
#include "failure.h"
#include "platform/dir_lock.h"

namespace qmconv {

// The directory lock for one whole conversion, taken before any file of it
// is opened, so that an edit saved while the run waits is the one it reads,
// and held until its commit or clean-up is done, so that runs sharing the
// work-file names in one directory take turns. Given back when it goes.
class DirectoryTurn {
public:
    // Waits for the lock, saying so on ctx.wait_console() once the wait has
    // lasted a second; MSG_WORKFILE_OPEN_FAILED when it cannot be taken.
    // A conversion takes it through take_turn_and_recover() (recovery.h).
    Outcome take(ConvContext& ctx);
    bool held() const { return lock_.held(); }

private:
    plat::DirLock lock_;
};

}  // namespace qmconv
