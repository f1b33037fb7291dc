#include "platform/dir_lock.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/console.h"
#include "platform/message.h"

namespace plat {

// Keeps fs for the later release. The limit is checked only after a failed try, so even a zero
// limit makes one attempt.
bool DirLock::acquire(FileServices& fs, const std::string& dir, const LockWait& wait) {
    if (lock_ >= 0) return true;
    fs_ = &fs;
    const auto start = std::chrono::steady_clock::now();
    auto pause = std::chrono::milliseconds(1);
    bool noted = false;
    for (;;) {
        lock_ = fs.lock_dir(dir);
        if (lock_ >= 0) return true;
        // Only EWOULDBLOCK is worth waiting out; other failures return at once.
        if (fs.last_error() != EWOULDBLOCK) return false;
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= wait.give_up_after) return false;
        if (!noted && waited >= wait.note_after) {
            noted = true;
            if (wait.note != nullptr) wait.note();
        }
        // Polled, as no lock of every system here can wait with a limit;
        // the pause grows so that a long wait costs little.
        std::this_thread::sleep_for(pause);
        // Pauses run 1, 2, 4 up to 64 ms; then 128 is cut to 100.
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

namespace {

constexpr CatalogueText LOCK_WAIT_NOTE = sjis<u8"このディレクトリで実行中の処理の終了を待っています。">;

void note_lock_wait() {
    Console& con = stderr_console();
    con.write(con.text(LOCK_WAIT_NOTE.sjis) + '\n');
}

}  // namespace

LockWait& program_lock_wait() {
    static LockWait wait{.note = note_lock_wait};
    return wait;
}

}  // namespace plat
