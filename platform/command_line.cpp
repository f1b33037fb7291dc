#include "platform/command_line.h"

#include <string_view>

namespace plat {

namespace {

void note(CommandLine& cl, char letter) {
    if (!cl.given(letter)) cl.letters += letter;
}

void note_unknown(CommandLine& cl, std::string option) {
    if (cl.request == CommandLineRequest::unknown_option) return;
    cl.request = CommandLineRequest::unknown_option;
    cl.unknown = std::move(option);
}

const Option* by_letter(std::span<const Option> options, char letter) {
    for (const Option& o : options) {
        if (o.letter == letter) return &o;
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
    if ((args.size() == 1 && args[0] == "--help") || slash_question) {
        cl.request = CommandLineRequest::help;
        return cl;
    }
    if (args.size() == 1 && args[0] == "--version") {
        cl.request = CommandLineRequest::version;
        return cl;
    }
    bool info_asked = false;
    bool options_ended = false;
    for (const std::string& arg : args) {
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            cl.names.push_back(arg);
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg[1] == '-') {
            const std::string_view name = std::string_view(arg).substr(2);
            if (name == "help" || name == "version") {
                info_asked = true;
            } else if (const Option* o = by_name(options, name)) {
                note(cl, o->letter);
            } else {
                note_unknown(cl, arg);
            }
        } else {
            for (std::size_t i = 1; i < arg.size(); ++i) {
                if (const Option* o = by_letter(options, arg[i])) {
                    note(cl, o->letter);
                    continue;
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
    if (info_asked && cl.request == CommandLineRequest::run) cl.request = CommandLineRequest::too_many;
    return cl;
}

std::string unknown_option_line(const char* program, const std::string& shown) {
    return std::string(program) + ": unknown option '" + shown + "'\n";
}

std::string conflicting_options_line(const char* program, const char* option, const char* other) {
    return std::string(program) + ": options '" + option + "' and '" + other + "' do not go together\n";
}

}  // namespace plat
