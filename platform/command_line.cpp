/*
 * Turns a program's arguments into a CommandLine, and answers those that end in text instead of a
 * run. read_command_line() goes through the arguments once, left to right, collecting option
 * letters, values and names, and leaves its verdict in `request`. answer_command_line() then acts
 * on that verdict: it prints the help, the version or an error and returns an exit status, or
 * returns nothing when the program is to run. The note functions are the parser's way of recording
 * options and errors, and the line builders return finished text, so that only the last functions
 * write to a Console.
 */
#include "platform/command_line.h"

#include <string_view>

namespace plat {

namespace {

void note(CommandLine& cl, char letter) {
    if (!cl.given(letter)) cl.letters += letter;
}

// The first error stays: later ones return early, so the message names the leftmost bad argument
// even though parsing goes on to the end.
void note_error(CommandLine& cl, CommandLineRequest error, std::string option) {
    if (cl.request == CommandLineRequest::unknown_option || cl.request == CommandLineRequest::missing_value) return;
    cl.request = error;
    cl.unknown = std::move(option);
}

void note_unknown(CommandLine& cl, std::string option) {
    note_error(cl, CommandLineRequest::unknown_option, std::move(option));
}

// A repeated option adds a value each time, in the order typed, while its letter is noted once.
void note_value(CommandLine& cl, char letter, std::string value) {
    note(cl, letter);
    cl.values.emplace_back(letter, std::move(value));
}

bool asks_for_help(const std::string& arg) { return arg == "--help" || arg == "-h"; }

const Option* by_letter(std::span<const Option> options, char letter) {
    for (const Option& o : options) {
        // A control character stands for an option that has its long name only.
        if (o.letter == letter && static_cast<unsigned char>(letter) >= 0x20) return &o;
    }
    return nullptr;
}

const Option* by_name(std::span<const Option> options, std::string_view name) {
    for (const Option& o : options) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& args, std::span<const Option> options) {
    CommandLine cl;
    const bool slash_question = SLASH_QUESTION_ASKS_FOR_HELP && args.size() == 1 && args[0] == "/?";
    // Help and version are granted only as the sole argument. Together with anything else they
    // merely set info_asked below.
    if ((args.size() == 1 && asks_for_help(args[0])) || slash_question) {
        cl.request = CommandLineRequest::help;
        return cl;
    }
    if (args.size() == 1 && args[0] == "--version") {
        cl.request = CommandLineRequest::version;
        return cl;
    }
    bool info_asked = false;
    bool options_ended = false;
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string& arg = args[at];
        // The next argument as the value of `o`, typed as `typed`.
        auto value_from_next = [&](const Option& o, std::string typed) {
            // Whatever follows is taken as the value, even if it starts with '-' or is "--".
            // Moving `at` on keeps the loop from reading it again as an argument of its own.
            if (at + 1 < args.size()) {
                note_value(cl, o.letter, args[++at]);
            } else {
                note_error(cl, CommandLineRequest::missing_value, std::move(typed));
            }
        };
        // An empty argument and a lone "-" are names, as is everything after the first "--" that
        // is not itself an option's value.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            cl.names.push_back(arg);
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg[1] == '-') {
            const std::string_view spelled = std::string_view(arg).substr(2);
            const std::size_t equals = spelled.find('=');
            // Without '=', `equals` is npos and substr() gives the whole spelling.
            const std::string_view name = spelled.substr(0, equals);
            const Option* o = by_name(options, name);
            // The whole spelling is compared, so "--help=x" does not count as asking for help.
            if (spelled == "help" || spelled == "version") {
                info_asked = true;
            } else if (o != nullptr && o->takes_value && equals != std::string_view::npos) {
                // Only the first '=' separates: "--name=a=b" gives "a=b", and "--name=" gives an
                // empty value.
                note_value(cl, o->letter, std::string(spelled.substr(equals + 1)));
            } else if (o != nullptr && o->takes_value) {
                value_from_next(*o, arg);
            } else if (o != nullptr && equals == std::string_view::npos) {
                note(cl, o->letter);
            } else {
                // Also reached by an option that takes no value but was given one with '='; the
                // argument is then shown whole.
                note_unknown(cl, arg);
            }
        } else {
            // Letters may be run together. If a takes no value and b takes one, "-abfoo" notes a,
            // then b with "foo"; "-ab foo" gives the same through value_from_next().
            for (std::size_t i = 1; i < arg.size(); ++i) {
                if (arg[i] == 'h') {
                    info_asked = true;
                    continue;
                }
                if (const Option* o = by_letter(options, arg[i])) {
                    if (!o->takes_value) {
                        note(cl, o->letter);
                        continue;
                    }
                    // The rest of the argument is the value, or else the next one.
                    if (i + 1 < arg.size()) {
                        // An '=' is not skipped here: "-b=foo" gives the value "=foo".
                        note_value(cl, o->letter, arg.substr(i + 1));
                    } else {
                        value_from_next(*o, std::string{'-', arg[i]});
                    }
                    // The rest of the argument was the value, so its characters must not be read
                    // as letters.
                    break;
                }
                // A byte beyond ASCII begins a character of several bytes:
                // shown whole, with what follows it.
                const bool ascii = static_cast<unsigned char>(arg[i]) < 0x80;
                std::string shown(1, '-');
                shown.append(arg, i, ascii ? 1 : std::string::npos);
                note_unknown(cl, std::move(shown));
                if (!ascii) break;
            }
        }
    }
    // An unknown option or a missing value outranks this: "-h" beside a name gives too_many, but
    // beside an unknown option the error is kept.
    if (info_asked && cl.request == CommandLineRequest::run) cl.request = CommandLineRequest::too_many;
    return cl;
}

std::string unknown_option_line(const char* program, const std::string& shown) {
    return std::string(program) + ": unknown option '" + shown + "'\n";
}

std::string missing_value_line(const char* program, const std::string& shown) {
    return std::string(program) + ": option '" + shown + "' needs a value\n";
}

std::string try_help_line(const char* program) {
    return std::string("Try '") + program + " --help' for more information.\n";
}

std::string usage_error_lines(const char* program, const std::string& problem) {
    return std::string(program) + ": " + problem + "\n" + try_help_line(program);
}

std::string invalid_suffix_problem(const std::string& shown) {
    return "invalid suffix '" + shown + "': the backup must be named in the file's own directory";
}

std::string command_line_error(const char* program, const CommandLine& cl, const std::string& shown) {
    const std::string line = cl.request == CommandLineRequest::missing_value ? missing_value_line(program, shown)
                                                                             : unknown_option_line(program, shown);
    return line + try_help_line(program);
}

std::vector<std::string> option_usage_lines(const Option& option) {
    std::vector<std::string> lines;
    // An option without text gives no lines at all, which keeps it out of the usage.
    if (option.lines.empty()) return lines;
    std::string spelled = "  ";
    // A control character stands for an option that has its long name only.
    if (static_cast<unsigned char>(option.letter) >= 0x20) spelled += std::string{'-', option.letter} + ", ";
    spelled += std::string("--") + option.name;
    if (option.value_name != nullptr) spelled += std::string("=") + option.value_name;
    const std::string indent(OPTION_TEXT_COLUMN, ' ');
    std::size_t first = 0;
    // At least two spaces between the option and its first line.
    if (spelled.size() + 2 <= OPTION_TEXT_COLUMN) {
        // If the column were 20, a spelling of 18 characters would still share its line with the
        // text, and one of 19 would not.
        spelled.resize(OPTION_TEXT_COLUMN, ' ');
        lines.push_back(spelled + std::string(option.lines[0].sjis));
        first = 1;
    } else {
        // `first` stays 0 here, so the loop below prints every text line, indented, under the
        // spelling.
        lines.push_back(spelled);
    }
    for (std::size_t i = first; i < option.lines.size(); ++i)
        lines.push_back(indent + std::string(option.lines[i].sjis));
    return lines;
}

void print_usage(Console& con, const Usage& usage) {
    auto print = [&con](std::string_view text) { con.write(con.text(text) + '\n'); };
    for (const CatalogueText& text : usage.before) print(text.sjis);
    for (const std::span<const Option> options : {usage.options, std::span<const Option>(INFO_OPTIONS)}) {
        for (const Option& option : options) {
            for (const std::string& line : option_usage_lines(option)) print(line);
        }
    }
    for (const CatalogueText& text : usage.after) print(text.sjis);
}

// An empty result means the program should go on and run; otherwise the value is its exit status.
std::optional<int> answer_command_line(const CommandLine& cl, const ProgramCommandLine& program, Console& out,
                                       Console& messages, Console& err) {
    switch (cl.request) {
    case CommandLineRequest::help:
        print_usage(out, program.usage);
        // Checked after printing, so help that could not be written ends with the usage status
        // instead of EXIT_INFO_SHOWN.
        return out.write_error() != 0 ? program.usage_status : EXIT_INFO_SHOWN;
    case CommandLineRequest::version:
        out.write(version_line(program.name, program.version));
        return EXIT_INFO_SHOWN;
    case CommandLineRequest::too_many:
        return too_many_parameters(program, messages);
    case CommandLineRequest::unknown_option:
    case CommandLineRequest::missing_value:
        err.write(command_line_error(program.name, cl, err.name(cl.unknown)));
        return program.usage_status;
    case CommandLineRequest::run:
        break;
    }
    return std::nullopt;
}

int too_many_parameters(const ProgramCommandLine& program, Console& messages) {
    for (const Message* msg : program.too_many) print_message(messages, *msg);
    return program.usage_status;
}

int usage_error(const ProgramCommandLine& program, Console& err, const std::string& problem) {
    err.write(usage_error_lines(program.name, problem));
    return program.usage_status;
}

}  // namespace plat
