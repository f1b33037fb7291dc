#include "frontend.h"

#include "cfg.h"
#include "index_set.h"
#include "messages.h"
#include "platform/native_file_services.h"

namespace {

// The first dot must lie among the first 13 characters.
constexpr std::size_t DOT_SEARCH_LIMIT = 13;

// The extension test stops at the first character that does not match.
bool extension_is(const std::string& name, std::size_t dot, const char* ext) {
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t at = dot + 1 + i;
        if (at >= name.size() || name[at] != ext[i]) return false;
    }
    return true;
}

}  // namespace

std::string upper_case_name(const std::string& name) {
    std::string upper = name;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    }
    return upper;
}

int run_qmconv(ConvContext& ctx, const std::vector<std::string>& args) {
    if (args.empty()) {
        show_usage(ctx.con);
        return EXIT_USAGE;
    }
    if (args.size() > 1) {
        print_message(ctx.con, MSG_TOO_MANY_PARAMS);
        print_message(ctx.con, MSG_ABORT);
        return EXIT_USAGE;
    }
    const std::string name = upper_case_name(args[0]);
    // Only files of the current directory are converted.
    std::size_t dot = name.substr(0, DOT_SEARCH_LIMIT).find('.');
    if (name.find_first_of(plat::DIRECTORY_SEPARATORS) != std::string::npos || dot == std::string::npos) {
        print_message(ctx.con, MSG_BAD_FILE_NAME, name);
        return EXIT_USAGE;
    }
    // The first letter after the dot chooses the kind; the other two must follow.
    const bool is_index = name.size() > dot + 1 && name[dot + 1] == 'I';
    if (!extension_is(name, dot, is_index ? "IDX" : "CFG")) {
        print_message(ctx.con, MSG_BAD_FILE_NAME, name);
        return EXIT_USAGE;
    }
    ConvStatus status = is_index ? convert_index_set(ctx, name) : convert_cfg(ctx, name);
    return conv_failed(status) ? EXIT_CONVERSION_FAILED : EXIT_CONVERTED;
}

int qmconv_main(int argc, char** argv) {
    ConvContext ctx(plat::native_file_services(), plat::stdout_console());
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return run_qmconv(ctx, args);
}
