// The directory lock's wait: it takes the lock as soon as the other holder
// lets go, says once that it waits, and gives up when the holder keeps it.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "platform/dir_lock.h"
#include "platform/forwarding_file_services.h"
#include "platform/testing/memory_file_services.h"

namespace {

// The lock is another's for the first `busy` tries.
class HeldElsewhere final : public plat::ForwardingFileServices {
public:
    HeldElsewhere(plat::FileServices& inner, int busy) : ForwardingFileServices(inner), busy_(busy) {}
    int lock_dir(const std::string& dir) override {
        ++tries;
        if (busy_ < 0 || tries <= busy_) {
            error_ = EWOULDBLOCK;
            return -1;
        }
        error_ = 0;
        return ForwardingFileServices::lock_dir(dir);
    }
    int last_error() const override { return error_ != 0 ? error_ : ForwardingFileServices::last_error(); }
    int tries = 0;

private:
    int busy_;  // negative: for ever
    int error_ = 0;
};

int notes = 0;
void count_note() { ++notes; }

}  // namespace

TEST(DirLock, WaitsForTheOtherHolderAndNotesTheWaitOnce) {
    struct Case {
        const char* what;
        int busy;
        int note_after_ms;
        int give_up_after_ms;
        bool taken;
        int notes;
    };
    const Case cases[] = {
        {"free at once: no note", 0, 0, 60000, true, 0},
        {"free after a few tries, before the note is due", 3, 60000, 60000, true, 0},
        {"free after several tries, past the note", 8, 0, 60000, true, 1},
        {"never free: given up, noted once", -1, 0, 200, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::MemoryFileServices memory;
        HeldElsewhere fs(memory, c.busy);
        notes = 0;
        const plat::LockWait wait{std::chrono::milliseconds(c.note_after_ms),
                                  std::chrono::milliseconds(c.give_up_after_ms), count_note};
        plat::DirLock lock;
        EXPECT_EQ(lock.acquire(fs, ".", wait), c.taken);
        EXPECT_EQ(lock.held(), c.taken);
        EXPECT_EQ(notes, c.notes);
        if (c.busy >= 0) {
            EXPECT_EQ(fs.tries, c.busy + 1);
        }
        lock.release();
        EXPECT_EQ(memory.locks_taken(), memory.locks_released());
    }
}

TEST(DirLock, AnotherFailureIsNoWait) {
    plat::MemoryFileServices memory;
    plat::DirLock lock;
    notes = 0;
    // No such directory: refused at once, without a note.
    EXPECT_FALSE(lock.acquire(
        memory, "missing", plat::LockWait{std::chrono::milliseconds(0), std::chrono::milliseconds(60000), count_note}));
    EXPECT_EQ(notes, 0);
}
