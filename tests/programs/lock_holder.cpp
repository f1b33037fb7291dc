// For the tests of the directory lock: takes the lock of the current
// directory as the tools do, writes "locked" and a line feed to standard
// output, and holds the lock until it is killed. Never installed.
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/dir_lock.h"
#include "platform/entry_point.h"
#include "system_file_services.h"

namespace {

int hold_lock(int, char**) {
    plat::DirLock lock;
    if (!lock.acquire(plat::native_file_services(), ".", plat::LockWait{})) return 1;
    std::fputs("locked\n", stdout);
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}

}  // namespace

QM_ENTRY_POINT(hold_lock)
