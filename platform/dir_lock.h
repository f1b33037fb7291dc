// Holds the exclusive lock on a directory for as long as it lives, so two
// runs that share work-file names in one directory take turns.
#pragma once

#include <string>

#include "file_services.h"

namespace plat {

class DirLock {
public:
    DirLock() = default;
    ~DirLock() { release(); }
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

    bool acquire(FileServices& fs, const std::string& dir) {
        if (lock_ >= 0) return true;
        fs_ = &fs;
        lock_ = fs.lock_dir(dir);
        return lock_ >= 0;
    }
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
