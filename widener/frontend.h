// qmwide: rewrites a Shift_JIS text with every half-width character
// widened, through the work file "tmpfile.$$$" in the source's directory,
// or (-c) writes the widened text to standard output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/file_services.h"

namespace qmwide {

// Exit statuses.
constexpr int EXIT_WIDENED = 0;
constexpr int EXIT_NOT_WIDENED = 1;  // the rewrite failed; the source is as it was
constexpr int EXIT_BAD_ARGS = 2;     // no file name, more than one, or a usage error

// The source is read through a buffer of this size and the work file (or
// standard output) written through one twice as large, both on the
// caller's thread: large enough that system calls and the kernel's start
// on each piece cost little (64 KiB pieces took a fifth more processor
// time), small enough to keep the whole process under 4 MiB.
constexpr std::size_t WIDE_STREAM_BUFFER = 256 * 1024;

// Where a run with -c reads and writes, and where its messages then go,
// so that they do not mix with the text: standard input and output as
// handles of `files` (standard_streams.h), and standard error.
struct StandardStreams {
    plat::FileServices& files;
    int input;
    int output;
    plat::Console& messages;
};

// Runs qmwide on its arguments (the program's name not included) with
// stream buffers of `buffer_size` bytes; returns the exit status. --help
// (-h) or --version as the sole argument shows the usage text or the
// version. Options (command_line.h): -n/--dry-run, -b/--backup, -c/--stdout,
// -p/--preserve-timestamps, -S/--suffix=SUFFIX; an unknown one, a refused
// suffix, "-" without -c, or -c with -b is a usage error: one line that names it and one
// that points at --help, on standard error, EXIT_BAD_ARGS. The lines that
// point at a fault (where a text stopped, what it left out, the backup in
// the way) go to standard error too. Without `streams` a run with -c has no
// standard input and writes its text nowhere, and every message and line
// goes to `con`: for callers that are not the program.
// --files0-from=LIST runs on every name of LIST (name_list.h; "-" is
// standard input) as a run on that name alone would, a failure not stopping
// the rest: EXIT_NOT_WIDENED when any failed; the lines of a failure follow
// one line with the file's name; a list that cannot be read, or names
// given beside it, is a usage error. On a terminal a progress line is drawn
// on standard error while the list runs.
int run_qmwide(plat::FileServices& fs, plat::Console& con, const std::vector<std::string>& command_line,
               std::size_t buffer_size = WIDE_STREAM_BUFFER, const StandardStreams* streams = nullptr);

// Sets the console's encoding from the locale and runs qmwide.
int qmwide_main(int argc, char** argv);

}  // namespace qmwide
