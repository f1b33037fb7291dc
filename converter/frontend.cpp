#include "frontend.h"

#include <new>
#include <optional>

#include "cfg.h"
#include "failure.h"
#include "index_set.h"
#include "messages.h"
#include "names.h"
#include "platform/command_line.h"
#include "platform/file_names.h"
#include "platform/list_run.h"
#include "platform/name_list.h"
#include "platform/progress_line.h"
#include "platform/shift_jis.h"
#include "platform/standard_streams.h"
#include "platform/start_up.h"
#include "qmtools_version.h"
#include "system_names.h"
#include "usage.h"

namespace qmconv {

namespace {

// The first dot must lie among the first 13 bytes of the name in Shift_JIS.
constexpr std::size_t DOT_SEARCH_LIMIT = 13;

// The extension test stops at the first character that does not match.
bool extension_is(const std::string& name, std::size_t dot, const char* ext) {
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t at = dot + 1 + i;
        if (at >= name.size() || name[at] != ext[i]) return false;
    }
    return true;
}

// The one place a failure is printed: its message, with the name it
// carries, the line that names the limit on open files where that was the
// cause, the line that says why on standard error where there is one, then
// MSG_ABORT.
void print_failure(ConvContext& ctx, const Failure& failure) {
    plat::print_failure("qmconv", ctx.con, ctx.err, failure);
    print_message(ctx.con, MSG_ABORT);
}

// A usage error: one line that says what, and where to look, on standard
// error.
int usage_error(ConvContext& ctx, const std::string& problem) {
    return plat::usage_error(QMCONV_COMMAND_LINE, ctx.err, problem);
}

// One run on the file named `typed`, the options in `ctx`: its status.
int convert_named(ConvContext& ctx, const std::string& typed) {
    // Looked for first as typed: a name that exists so is that file.
    ctx.typed_name = typed;
    const std::string name = upper_case_name(typed);
    // Only files of the current directory are converted.
    std::size_t dot = name.find('.');
    // Measured as on DOS, whatever the encoding: a name valid there stays valid.
    if (dot != std::string::npos &&
        plat::shift_jis_length(std::string_view(name).substr(0, dot), plat::name_encoding(name)) >= DOT_SEARCH_LIMIT)
        dot = std::string::npos;
    if (name.find_first_of(plat::DIRECTORY_SEPARATORS) != std::string::npos || dot == std::string::npos) {
        print_message(ctx.con, MSG_BAD_FILE_NAME, name);
        return EXIT_USAGE;
    }
    // The first letter after the dot chooses the kind; the other two must follow.
    const bool is_index = name.size() > dot + 1 && name[dot + 1] == 'I';
    // An index name ends with its extension: its companions are named after
    // the part up to the dot, so MEMO.IDX.BAK would convert the live set's
    // MEMO.USF and MEMO.GPI with a backup of its index.
    const bool index_name_goes_on = is_index && name.size() > dot + 4;
    if (!extension_is(name, dot, is_index ? "IDX" : "CFG") || index_name_goes_on) {
        print_message(ctx.con, MSG_BAD_FILE_NAME, name);
        return EXIT_USAGE;
    }
    try {
        const Outcome outcome = is_index ? convert_index_set(ctx, name) : convert_cfg(ctx, name);
        if (!outcome.failed()) {
            // A dry run says in one line what the real run would have done.
            if (ctx.dry_run)
                print_message(ctx.con, outcome.finished_set() ? MSG_WOULD_FINISH_SET : MSG_WOULD_CONVERT, name);
            return EXIT_CONVERTED;
        }
        // Printed once the conversion is over: its work files are gone or
        // committed, and the directory lock is given back.
        print_failure(ctx, outcome.failure());
        return EXIT_CONVERSION_FAILED;
    } catch (const std::bad_alloc&) {
        // Every work file went with the objects that owned it.
        print_failure(ctx, Failure(MSG_NO_MEMORY));
        return EXIT_CONVERSION_FAILED;
    }
}

// Runs qmconv on every name of `list` as a run on that name alone would, a
// failure (a refused name included) not stopping the rest; the messages
// name the file already. Each file's lines are held until its run is over,
// so that the progress line is wiped before them. EXIT_USAGE when the list
// could not be read to its end.
int convert_list(ConvContext& ctx, plat::NameList& list, const std::string& shown_list) {
    plat::ProgressLine progress(ctx.err, "qmconv", ctx.input_files != nullptr && plat::standard_error_is_terminal());
    const plat::ListRun how{"qmconv", shown_list, ctx.con, ctx.err, progress};
    const plat::ListEnd end = plat::run_list(how, list, [&](std::string& name, plat::Console& con, plat::Console& err) {
        ConvContext one(ctx.fs, con, err);
        one.buffer_size = ctx.buffer_size;
        one.dry_run = ctx.dry_run;
        one.backup = ctx.backup;
        one.backup_suffix = ctx.backup_suffix;
        one.preserve_times = ctx.preserve_times;
        one.wait_notes = &ctx.wait_console();
        return convert_named(one, name) == EXIT_CONVERTED;
    });
    switch (end) {
    case plat::ListEnd::all_done:
        return EXIT_CONVERTED;
    case plat::ListEnd::some_failed:
        return EXIT_CONVERSION_FAILED;
    case plat::ListEnd::unreadable:
        break;
    }
    return usage_error(ctx, plat::unreadable_list_problem(shown_list, 0));
}

}  // namespace

int run_qmconv(ConvContext& ctx, const std::vector<std::string>& command_line) {
    const plat::CommandLine cl = plat::read_command_line(command_line, QMCONV_COMMAND_LINE.usage.options);
    if (const std::optional<int> answered =
            plat::answer_command_line(cl, QMCONV_COMMAND_LINE, ctx.con, ctx.con, ctx.err))
        return *answered;
    if (const std::string* suffix = cl.value('S')) {
        if (!plat::is_backup_suffix(*suffix))
            return usage_error(ctx, plat::invalid_suffix_problem(ctx.err.name(*suffix)));
        ctx.backup_suffix = *suffix;
    }
    const std::vector<std::string>& args = cl.names;
    ctx.dry_run = cl.given('n');
    ctx.backup = cl.given('b');
    ctx.preserve_times = cl.given('p');
    if (const std::string* list_name = cl.value(plat::FILES0_FROM_LETTER)) {
        if (!args.empty()) return usage_error(ctx, "file names cannot be given beside --files0-from");
        const std::string shown_list = ctx.err.name(*list_name);
        plat::NameList list;
        int error = 0;
        if (!plat::open_name_list(list, ctx.fs, ctx.input_files, plat::STANDARD_INPUT, *list_name, error))
            return usage_error(ctx, plat::unreadable_list_problem(shown_list, error));
        return convert_list(ctx, list, shown_list);
    }
    if (args.empty()) {
        plat::print_usage(ctx.con, QMCONV_COMMAND_LINE.usage);
        return EXIT_USAGE;
    }
    if (args.size() > 1) return plat::too_many_parameters(QMCONV_COMMAND_LINE, ctx.con);
    return convert_named(ctx, args[0]);
}

int qmconv_main(int argc, char** argv) {
    const char* const no_memory[] = {MSG_NO_MEMORY.texts[0].sjis.data(), MSG_ABORT.texts[0].sjis.data()};
    const plat::Program qmconv{[](plat::FileServices& fs, plat::Console& con, const std::vector<std::string>& args) {
                                   ConvContext ctx(fs, con, plat::stderr_console());
                                   ctx.input_files = &plat::standard_stream_files();
                                   return run_qmconv(ctx, args);
                               },
                               no_memory, EXIT_CONVERSION_FAILED, "qmconv"};
    return plat::start_program(argc, argv, qmconv);
}

}  // namespace qmconv
