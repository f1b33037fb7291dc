// What both programs do from their entry point (entry_point.h) to their own
// run: the file-size signal, the signals' clean-up, the console's
// encoding, a probe of the heap, the arguments, and a report when memory
// runs out at any point; and the lines a program writes of its run itself.
#pragma once

#include <span>
#include <string>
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

}  // namespace plat
