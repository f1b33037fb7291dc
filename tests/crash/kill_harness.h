// Running a tool and killing it with SIGKILL: after a delay, or at one of
// its system calls exactly (the process is traced and killed while stopped
// at the entry to, or the return from, its k-th call); or sending it
// another signal there, which it may handle. Between two system
// calls a process changes nothing on disk, so killing at every stop of a
// stretch of the run covers every state a kill can leave there. Only the
// main thread is traced, and its calls that touch no file and vary with
// how threads meet (waits, the mapping of memory) are not counted as stops.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace crash {

struct Tool {
    std::string program;
    std::vector<std::string> args;
};

struct Ending {
    bool killed = false;  // died of the SIGKILL (not finished before it)
    int status = -1;      // exit status when it finished
    int signal = 0;       // the signal it died of, if one ended it
};

// Starts `tool` in `cwd`, waits `delay`, and kills it.
Ending run_killed_after(const Tool& tool, const std::string& cwd, std::chrono::microseconds delay);

// Starts `tool` in `cwd` traced, and kills it at its stop number `stop`
// (counted from 1; each system call gives an entry and a return stop).
Ending run_killed_at_stop(const Tool& tool, const std::string& cwd, long stop);

// Starts `tool` in `cwd` traced, sends it `signo` at its stop number `stop`
// and lets it go on: it handles the signal as it would untraced.
Ending run_signalled_at_stop(const Tool& tool, const std::string& cwd, long stop, int signo);

// Starts `tool` in `cwd` traced, its output (standard output and error,
// messages in the catalogue's bytes: LC_ALL=C) into the file `output`,
// and calls `held(true)` while it stands at the entry to its first
// exchange of two names (a rename with RENAME_EXCHANGE), `held(false)` at
// the return from it: the exchange held open, so that the test acts right
// before it and right after it takes effect.
Ending run_held_at_first_exchange(const Tool& tool, const std::string& cwd, const std::string& output,
                                  const std::function<void(bool entry)>& held);

// What a traced clean run shows: how many stops it makes, and the stops of
// the entries to its first hard link, first rename and last rename (0 when
// it makes none).
struct Trace {
    long stops = 0;
    long first_link = 0;
    long first_rename = 0;
    long last_rename = 0;
    int status = -1;
};
Trace trace_run(const Tool& tool, const std::string& cwd);

// Runs `tool` in `cwd` to its end; its exit status (-1 if it did not exit).
int run_to_end(const Tool& tool, const std::string& cwd);

// Wall time of one untraced run to its end.
double run_seconds(const Tool& tool, const std::string& cwd, int& status);

}  // namespace crash
