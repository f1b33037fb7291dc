// The command line of qmconv: usage, argument checks and dispatch.
#pragma once

#include <string>
#include <vector>

#include "context.h"

namespace qmconv {

// Exit statuses.
constexpr int EXIT_CONVERTED = 0;
constexpr int EXIT_CONVERSION_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Runs qmconv on its arguments (the program's name not included) and
// returns the exit status. --help or --version as the sole argument shows
// the usage text or the version (-h is --help). Options (command_line.h):
// -n/--dry-run, -b/--backup, -p/--preserve-timestamps, -S/--suffix=SUFFIX;
// an unknown one, or a suffix that would name no file of this directory, is
// a usage error: one line that names it and one that points at --help, on
// standard error, EXIT_USAGE.
// --files0-from=LIST runs on every name of LIST (name_list.h; "-" is
// standard input) as a run on that name alone would, a failure (a name
// refused too) not stopping the rest: EXIT_CONVERSION_FAILED when any
// failed; a list that cannot be read, or names beside it, is a usage error.
// On a terminal a progress line is drawn on standard error meanwhile.
int run_qmconv(ConvContext& ctx, const std::vector<std::string>& command_line);

// Sets the console's encoding from the locale and runs qmconv.
int qmconv_main(int argc, char** argv);

}  // namespace qmconv
