// The signals' clean-up on POSIX systems (signal_cleanup.h): a handler that
// removes the registered work files (work_file_registry.h) and ends the
// process by the same signal.
#include <csignal>

#include "platform/posix/work_file_registry.h"
#include "platform/signal_cleanup.h"

namespace plat {

namespace {

volatile std::sig_atomic_t keep_all = 0;

// Only async-signal-safe calls: unlinkat, sigaction, raise.
void on_signal(int sig) {
    if (keep_all == 0) work_files::remove_all();
    // The handler was reset on entry (SA_RESETHAND): the signal, raised
    // again, ends the process as it would have, once this handler returns.
    ::raise(sig);
}

}  // namespace

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

void install_signal_cleanup() {
    for (int sig : work_files::CLEANUP_SIGNALS) {
        struct sigaction was {};
        if (::sigaction(sig, nullptr, &was) != 0) continue;
        // A signal the caller ignores (nohup, a shell's background job)
        // stays ignored.
        if (was.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = on_signal;
        act.sa_flags = static_cast<int>(SA_RESETHAND);
        sigemptyset(&act.sa_mask);
        for (int other : work_files::CLEANUP_SIGNALS) sigaddset(&act.sa_mask, other);
        ::sigaction(sig, &act, nullptr);
    }
}

void keep_work_files_on_signal() { keep_all = 1; }

}  // namespace plat
