#include "platform/posix/work_file_registry.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "platform/program.h"

namespace plat {

namespace {

// A run holds at most a journal and three work files; names are short
// ("QMCV_IDX.$$$", "tmpfile.$$$" relative to the source's directory).
constexpr int SLOTS = 8;
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t NAME_LIMIT = 256;

struct Slot {
    volatile std::sig_atomic_t used = 0;
    int dir_fd = -1;
    char name[NAME_LIMIT] = {};
};

Slot slots[SLOTS];
volatile std::sig_atomic_t keep_all = 0;

// Only async-signal-safe calls: unlinkat, sigaction, raise.
void on_signal(int sig) {
    if (keep_all == 0) {
        for (Slot& slot : slots) {
            if (slot.used != 0) ::unlinkat(slot.dir_fd, slot.name, 0);
        }
    }
    // The handler was reset on entry (SA_RESETHAND): the signal, raised
    // again, ends the process as it would have, once this handler returns.
    ::raise(sig);
}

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

}  // namespace work_files

void install_signal_cleanup() {
    for (int sig : CLEANUP_SIGNALS) {
        struct sigaction was {};
        if (::sigaction(sig, nullptr, &was) != 0) continue;
        // A signal the caller ignores (nohup, a shell's background job)
        // stays ignored.
        if (was.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = on_signal;
        act.sa_flags = static_cast<int>(SA_RESETHAND);
        sigemptyset(&act.sa_mask);
        for (int other : CLEANUP_SIGNALS) sigaddset(&act.sa_mask, other);
        ::sigaction(sig, &act, nullptr);
    }
}

void keep_work_files_on_signal() { keep_all = 1; }

std::thread start_helper_thread(std::function<void()> body) {
    // The new thread starts with the mask of this one, held back here.
    const work_files::SignalsHeld held;
    return std::thread(std::move(body));
}

unsigned usable_processors() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#endif
    return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace plat
