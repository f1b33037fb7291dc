// The two options both programs know. They are taken only as the sole
// argument, and no DOS file name can begin with "--", so no name that
// worked before is read as an option now; nor can one be "/?", which on
// Windows asks for the usage too.
#pragma once

#include <string>
#include <vector>

#include "system_names.h"

namespace plat {

enum class CommandLineRequest {
    run,      // the arguments are names
    help,     // --help (and /? on Windows): usage on standard output
    version,  // --version: one line with the version
};

// The exit status after --help or --version.
constexpr int EXIT_INFO_SHOWN = 0;

// Reads the options off `args` (the program's name not included). A first
// argument "--" ends the options and is dropped: "qmwide -- --help" names
// a file called --help. Every other argument is left as a name.
inline CommandLineRequest read_options(std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "--help") return CommandLineRequest::help;
    if (SLASH_QUESTION_ASKS_FOR_HELP && args.size() == 1 && args[0] == "/?") return CommandLineRequest::help;
    if (args.size() == 1 && args[0] == "--version") return CommandLineRequest::version;
    if (!args.empty() && args[0] == "--") args.erase(args.begin());
    return CommandLineRequest::run;
}

// The line --version prints, for the program `program`.
inline std::string version_line(const char* program, const char* version) {
    return std::string(program) + " (qmtools) " + version + "\n";
}

}  // namespace plat
