// The work files this process has created and not yet renamed or removed,
// kept where a signal handler can reach them: a run ended by SIGINT,
// SIGTERM, SIGHUP or SIGPIPE removes them before it ends, as a finished or
// failed run does (posix_signals.cpp installs the handler).
#pragma once

#include <csignal>

namespace plat::work_files {

// The signals whose handler removes the files.
inline constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// A work file created relative to directory descriptor `dir_fd`.
void add(int dir_fd, const char* name);
// The file was renamed or removed: no longer this run's to clean up.
void drop(int dir_fd, const char* name);
// Every entry of a directory descriptor about to be closed.
void drop_directory(int dir_fd);
// Removes every entry's file; async-signal-safe, for the handler.
void remove_all();

// Holds back the signals that clean up for as long as it lives.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t was_;
};

}  // namespace plat::work_files
