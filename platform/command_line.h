// The command line both programs read, by the rules people know from GNU's
// tools: short options, bundled or not ("-n -b", "-nb"), long ones
// ("--dry-run"), options and names in any order, "--" ending the options,
// and "-" alone a name. No DOS file name begins with "-", so no name that
// worked before is read as an option now; a name that does begins with "-"
// is given after "--" ("qmwide -- -x" names a file "-x").
// On Windows "/?" alone asks for the usage too, as it does of any program
// there; no DOS file name can be "/?".
#pragma once

#include <span>
#include <string>
#include <vector>

#include "system_names.h"

namespace plat {

// An option a program takes: "-n" and "--dry-run" are {'n', "dry-run"}.
struct Option {
    char letter;
    const char* name;
};

enum class CommandLineRequest {
    run,             // the program's own run, on the names with the options
    help,            // --help (or /? on Windows) as the sole argument: usage on standard output
    version,         // --version as the sole argument: one line with the version
    too_many,        // --help or --version beside other arguments
    unknown_option,  // an option the program does not take (or a value given to one)
};

struct CommandLine {
    CommandLineRequest request = CommandLineRequest::run;
    std::vector<std::string> names;  // the arguments that are no options, in their order
    std::string letters;             // the letter of each option given, once each
    std::string unknown;             // of unknown_option: the first such option, as typed

    bool given(char letter) const { return letters.find(letter) != std::string::npos; }
};

// Reads `args` (the program's name not included) against the options the
// program takes. --help and --version count only as the sole argument, as
// they always did; beside any other they make too many parameters. An
// unknown option outweighs that. A long option takes no value
// ("--backup=x" is unknown), and its name is spelled out in full.
CommandLine read_command_line(const std::vector<std::string>& args, std::span<const Option> options);

// The line, for the usage text to follow, that names an option the
// program does not take: "qmwide: unknown option '-x'" and a line feed.
// `shown` is the option as the console shows the user's bytes.
std::string unknown_option_line(const char* program, const std::string& shown);
// The same line for two options given together that do not go together:
// "qmwide: options '-c' and '-b' do not go together" and a line feed.
std::string conflicting_options_line(const char* program, const char* option, const char* other);

// The exit status after --help or --version.
constexpr int EXIT_INFO_SHOWN = 0;

// The line --version prints, for the program `program`.
inline std::string version_line(const char* program, const char* version) {
    return std::string(program) + " (qmtools) " + version + "\n";
}

}  // namespace plat
