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

// Upper-cases a..z where they stand as single-byte characters; the byte
// after a Shift_JIS lead byte is kept as it is.
std::string upper_case_name(const std::string& name);

// Runs qmconv on its arguments (the program's name not included) and
// returns the exit status. --help or --version as the sole argument shows
// the usage text or the version. Options (command_line.h): -n/--dry-run,
// -b/--backup; an unknown one is named before the usage text, EXIT_USAGE.
int run_qmconv(ConvContext& ctx, const std::vector<std::string>& command_line);

// Sets the console's encoding from the locale and runs qmconv.
int qmconv_main(int argc, char** argv);

}  // namespace qmconv
