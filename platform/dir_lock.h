// Holds the exclusive lock on a directory for as long as it lives, so two
// runs that share work-file names in one directory take turns.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/file_services.h"

namespace plat {

// How long a run waits for another holder of the lock: a note after a
// moment, so that the user sees why nothing happens, and an end, so that a
// lock that is never released (any user who can open the directory can
// take one) does not stop the run for good.
struct LockWait {
    std::chrono::milliseconds note_after{1000};
    std::chrono::milliseconds give_up_after{10 * 60 * 1000};
    // Called once, when the wait has lasted note_after; may be empty. The
    // tools print their line that says they wait, on their own console.
    std::function<void()> note;
};

class DirLock {
public:
    DirLock() = default;
    ~DirLock() { release(); }
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

    // False when the lock cannot be taken, or another holder keeps it for
    // longer than `wait` allows.
    bool acquire(FileServices& fs, const std::string& dir, const LockWait& wait);
    bool held() const { return lock_ >= 0; }
    void release() {
        if (lock_ >= 0) fs_->unlock_dir(lock_);
        lock_ = -1;
    }

private:
    FileServices* fs_ = nullptr;
    int lock_ = -1;
};

}  // namespace plat
