// The command line both programs read, by the rules people know from GNU's
// tools: short options, bundled or not ("-n -b", "-nb"), long ones
// ("--dry-run"), options and names in any order, "--" ending the options,
// and "-" alone a name. No DOS file name begins with "-", so no name that
// worked before is read as an option now; a name that does begins with "-"
// is given after "--" ("qmwide -- -x" names a file "-x").
// On Windows "/?" alone asks for the usage too, as it does of any program
// there; no DOS file name can be "/?".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/message.h"
#include "platform/name_list.h"
#include "system_names.h"

namespace plat {

// An option a program takes: "-n" and "--dry-run" are {'n', "dry-run"}.
// One that takes a value gets it as "-S SUFFIX", "-SSUFFIX" (also at the
// end of a bundle: "-bS.bak"), "--suffix=SUFFIX" or "--suffix SUFFIX".
// A letter below 0x20 (a control character) gives an option that is only
// spelled out: no "-x" form reaches it.
// In the usage text an option shows as "  -n, --dry-run" (or
// "  -S, --suffix=SUFFIX" with the name of its value) and its lines: the
// first beside it, from the column of OPTION_TEXT_COLUMN, where it leaves
// room, the rest below, from that column; one without lines is left out.
struct Option {
    char letter;
    const char* name;
    bool takes_value = false;
    const char* value_name = nullptr;
    std::span<const CatalogueText> lines = {};
};

// The options both programs take, and their lines in the usage texts
// (-b says what the backup is named, which differs between them).
inline constexpr CatalogueText DRY_RUN_LINES[] = {sjis<u8"ファイルを変更せずに、変換できるかどうかを調べます。">};
inline constexpr CatalogueText PRESERVE_TIMESTAMPS_LINES[] = {
    sjis<u8"元のファイルの更新日時とアクセス日時を残します。">};
inline constexpr CatalogueText SUFFIX_LINES[] = {sjis<u8"-b で残すファイルの名前に ~ の代わりに SUFFIX を付けます。">};
inline constexpr Option DRY_RUN_OPTION{'n', "dry-run", false, nullptr, DRY_RUN_LINES};
inline constexpr Option PRESERVE_TIMESTAMPS_OPTION{'p', "preserve-timestamps", false, nullptr,
                                                   PRESERVE_TIMESTAMPS_LINES};
inline constexpr Option SUFFIX_OPTION{'S', "suffix", true, "SUFFIX", SUFFIX_LINES};
// Only spelled out, and not in the usage text.
inline constexpr Option FILES0_FROM_OPTION{FILES0_FROM_LETTER, FILES0_FROM_NAME, true, "LIST"};

// --help (-h) and --version, which read_command_line() takes of every
// program by itself, as the usage texts show them after the program's own.
inline constexpr CatalogueText HELP_LINES[] = {sjis<u8"この説明を表示します。">};
inline constexpr CatalogueText VERSION_LINES[] = {sjis<u8"バージョンを表示します。">};
inline constexpr Option INFO_OPTIONS[] = {{'h', "help", false, nullptr, HELP_LINES},
                                          {'\0', "version", false, nullptr, VERSION_LINES}};

constexpr std::size_t OPTION_TEXT_COLUMN = 18;

enum class CommandLineRequest {
    run,             // the program's own run, on the names with the options
    help,            // --help or -h (or /? on Windows) as the sole argument: usage on standard output
    version,         // --version as the sole argument: one line with the version
    too_many,        // --help, -h or --version beside other arguments
    unknown_option,  // an option the program does not take (or a value given to one)
    missing_value,   // an option that takes a value was the last argument
};

struct CommandLine {
    CommandLineRequest request = CommandLineRequest::run;
    std::vector<std::string> names;  // the arguments that are no options, in their order
    std::string letters;             // the letter of each option given, once each
    std::string unknown;             // of unknown_option and missing_value: the option, as typed
    // The value of each option that takes one, by letter: the last given.
    std::vector<std::pair<char, std::string>> values;

    bool given(char letter) const { return letters.find(letter) != std::string::npos; }
    // The value given to `letter`, or null when it was not given.
    const std::string* value(char letter) const {
        for (auto it = values.rbegin(); it != values.rend(); ++it) {
            if (it->first == letter) return &it->second;
        }
        return nullptr;
    }
};

// Reads `args` (the program's name not included) against the options the
// program takes. --help and --version count only as the sole argument, as
// they always did; beside any other they make too many parameters. An
// unknown option outweighs that. A long option takes no value
// ("--backup=x" is unknown), and its name is spelled out in full.
CommandLine read_command_line(const std::vector<std::string>& args, std::span<const Option> options);

// The line that names an option the program does not take: "qmwide:
// unknown option '-x'" and a line feed. `shown` is the option as the
// console shows the user's bytes.
std::string unknown_option_line(const char* program, const std::string& shown);
// The line that names an option left without its value.
std::string missing_value_line(const char* program, const std::string& shown);
// The line after every usage error, as GNU tools end theirs: "Try 'qmwide
// --help' for more information." and a line feed.
std::string try_help_line(const char* program);
// A usage error, whole: "program: " and `problem` (ASCII, with any name
// already as the console shows it) on one line, then try_help_line().
std::string usage_error_lines(const char* program, const std::string& problem);
// The problem of a backup suffix that is_backup_suffix() (file_names.h)
// refuses, `shown` as the console shows it, for usage_error_lines().
std::string invalid_suffix_problem(const std::string& shown);
// The line of a command line that asks for nothing the program does
// (unknown_option, missing_value), followed by try_help_line().
std::string command_line_error(const char* program, const CommandLine& cl, const std::string& shown);

// The exit status after --help or --version.
constexpr int EXIT_INFO_SHOWN = 0;

// The line --version prints, for the program `program`.
inline std::string version_line(const char* program, const char* version) {
    return std::string(program) + " (qmtools) " + version + "\n";
}

// A program's usage text: its lines before the options, the lines of each
// of its options that has any, those of INFO_OPTIONS, then its lines after
// them. Every text is printed as a line.
struct Usage {
    std::span<const CatalogueText> before;
    std::span<const Option> options;
    std::span<const CatalogueText> after;
};

void print_usage(Console& con, const Usage& usage);

// An option's part of the usage text as it is printed there, Shift_JIS.
std::vector<std::string> option_usage_lines(const Option& option);

// What a program says of its command line, beside its own run.
struct ProgramCommandLine {
    const char* name;  // "qmconv"
    const char* version;
    Usage usage;  // its options are those the program takes
    // The messages that say too many parameters were given, in order.
    std::span<const Message* const> too_many;
    // The exit status of every usage error, and of a usage text that could
    // not be written.
    int usage_status;
};

// Answers the command lines that ask for no run of the program: --help (the
// usage text on `out`; a usage text that could not be written ends as a
// usage error), --version (its line on `out`), too many parameters (on
// `messages`), an unknown option or one left without its value (on `err`).
// The exit status, or none for a run.
std::optional<int> answer_command_line(const CommandLine& cl, const ProgramCommandLine& program, Console& out,
                                       Console& messages, Console& err);
// The messages of too many parameters, on `messages`: the usage status.
int too_many_parameters(const ProgramCommandLine& program, Console& messages);
// A usage error (usage_error_lines()) on `err`: the usage status.
int usage_error(const ProgramCommandLine& program, Console& err, const std::string& problem);

}  // namespace plat
