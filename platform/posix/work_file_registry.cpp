#include "platform/posix/work_file_registry.h"

#include <atomic>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace plat {

namespace {

// A run holds at most a journal and three work files; names are short
// ("QMCV_IDX.$$$", "tmpfile.$$$" relative to the source's directory).
constexpr int SLOTS = 8;
constexpr std::size_t NAME_LIMIT = 256;

struct Slot {
    volatile std::sig_atomic_t used = 0;
    int dir_fd = -1;
    char name[NAME_LIMIT] = {};
};

Slot slots[SLOTS];

}  // namespace

namespace work_files {

void add(int dir_fd, const char* name) {
    if (std::strlen(name) >= NAME_LIMIT) return;
    for (Slot& slot : slots) {
        if (slot.used != 0) continue;
        slot.dir_fd = dir_fd;
        std::strcpy(slot.name, name);
        // The handler sees the entry only once it is complete.
        std::atomic_signal_fence(std::memory_order_release);
        slot.used = 1;
        return;
    }
}

void drop(int dir_fd, const char* name) {
    for (Slot& slot : slots) {
        if (slot.used != 0 && slot.dir_fd == dir_fd && std::strcmp(slot.name, name) == 0) slot.used = 0;
    }
}

SignalsHeld::SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : CLEANUP_SIGNALS) sigaddset(&held, sig);
    ::pthread_sigmask(SIG_BLOCK, &held, &was_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &was_, nullptr); }

void drop_directory(int dir_fd) {
    for (Slot& slot : slots) {
        if (slot.used != 0 && slot.dir_fd == dir_fd) slot.used = 0;
    }
}

// Only async-signal-safe calls: unlinkat.
void remove_all() {
    for (Slot& slot : slots) {
        if (slot.used != 0) ::unlinkat(slot.dir_fd, slot.name, 0);
    }
}

}  // namespace work_files

}  // namespace plat
