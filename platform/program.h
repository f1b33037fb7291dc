// What both programs do from their entry point to their own run: the
// file-size signal, the console's encoding, a probe of the heap, the
// arguments, and a report when memory runs out at any point.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/file_services.h"

namespace plat {

// A program's own run: its arguments, the program's name not included.
using ProgramRun = int (*)(FileServices& fs, Console& con, const std::vector<std::string>& args);

struct Program {
    ProgramRun run;
    // The catalogue texts (Shift_JIS) that say memory ran out, each printed
    // as a line, and the exit status after them.
    std::span<const char* const> no_memory_lines;
    int no_memory_status;
    // The program's name, for the line that says standard output failed.
    const char* name = "";
};

// The status a run ends with once its standard output is closed: `status`
// when every write and the close succeeded; else, as GNU's tools do, a
// line "NAME: write error: CAUSE" on standard error and 1 (or `status`,
// where the run had failed already: 2 after a usage text).
int status_after_output(StandardConsole& out, Console& err, const char* name, int status);

// The line that follows a report of an open the limit on open files refused
// (is_descriptor_limit): "qmconv: MEMO.GPD: Too many open files" and a
// line feed, without the name when it is empty; empty for any other error.
std::string open_limit_line(const char* program, const std::string& shown_name, int error);

// Runs `program` over the system's file services and standard output in
// the console encoding of the user's locale. Without any heap not even an
// exception can be thrown, so the heap is probed first, and the
// out-of-memory report is built once the probe succeeded, so that writing
// it later needs no heap; before that, or if even that could not be built,
// it is written as the catalogue's bytes, which needs no heap either.
int start_program(int argc, char** argv, const Program& program);

// Each program defines this: its start, called by the system's entry point
// (posix/entry.cpp: main; win32/entry.cpp: wmain, with the UTF-16
// arguments as WTF-8).
int program_main(int argc, char** argv);

// A write beyond the file-size limit then fails with EFBIG instead of
// ending the process by SIGXFSZ (nothing to do where no such signal exists).
void ignore_file_size_signal();

// Signals that end a run (SIGINT, SIGTERM, SIGHUP, SIGPIPE) first remove
// the work files the run has created and not yet renamed or removed, then
// end the process by the same signal. Signals the caller ignores stay
// ignored. Where the system has no such signals, nothing is installed.
void install_signal_cleanup();
// From now on such a signal leaves every work file where it is: called
// right before a set's first rename, after which its journal names them
// for the next run to finish. Not undone within the process.
void keep_work_files_on_signal();

// Starts `body` on a new thread that never takes those signals, so that
// their clean-up always runs on the thread that made the work files.
// Throws std::system_error, as std::thread does, where no thread can be
// made (a page's build has none).
std::thread start_helper_thread(std::function<void()> body);
// How many processors this process may run on (its affinity, where the
// system tells), at least 1.
unsigned usable_processors();

}  // namespace plat
