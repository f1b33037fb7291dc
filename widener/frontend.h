// qmwide: rewrites a Shift_JIS text with every half-width character
// widened, through the work file "tmpfile.$$$" in the source's directory.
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
constexpr int EXIT_BAD_ARGS = 2;     // no file name, or more than one

// The source is read through a buffer of this size and the work file
// written through one twice as large: larger buffers save system calls,
// and these keep the whole process under 4 MiB.
constexpr std::size_t WIDE_STREAM_BUFFER = 256 * 1024;

// Runs qmwide on its arguments (the program's name not included) with
// stream buffers of `buffer_size` bytes; returns the exit status. --help or
// --version as the sole argument shows the usage text or the version; a
// first "--" is dropped.
int run_qmwide(plat::FileServices& fs, plat::Console& con, const std::vector<std::string>& command_line,
               std::size_t buffer_size = WIDE_STREAM_BUFFER);

// Sets the console's encoding from the locale and runs qmwide.
int qmwide_main(int argc, char** argv);

}  // namespace qmwide
