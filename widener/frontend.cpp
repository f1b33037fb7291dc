// qmwide's front end: the command line, then one run on the named file, or
// one on each of a list's (widen_file.h), in place or to standard output;
// every line qmwide prints is printed here.
#include "frontend.h"

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "messages.h"
#include "platform/command_line.h"
#include "platform/file_names.h"
#include "platform/list_run.h"
#include "platform/name_list.h"
#include "platform/progress_line.h"
#include "platform/standard_streams.h"
#include "platform/start_up.h"
#include "platform/work_file.h"
#include "usage.h"
#include "widen_file.h"
#include "work_name.h"

namespace qmwide {

namespace {

// The lock's wait for a run whose line that says it waits goes to `con`.
plat::LockWait lock_wait(plat::Console& con) {
    return plat::LockWait{.note = [&con] { print_message(con, WMSG_LOCK_WAIT); }};
}

// Prints what a run on `name` came to: the line on what the text's end
// left out, on `notes`; then the failure, its message on `con` and the line
// that says why on `notes`; or, after a dry run that would widen, the line
// that says so, on `con`.
void print_outcome(plat::Console& con, plat::Console& notes, const std::string& name, const WidenOutcome& outcome,
                   bool dry_run) {
    // The note is no part of the run's result: without the memory to make
    // it, it is left out rather than turned into a second message.
    if (!outcome.left_out.empty()) {
        try {
            notes.write("qmwide: " + notes.name(name) + ": " + outcome.left_out + "\n");
        } catch (const std::bad_alloc&) {}
    }
    if (outcome.failed()) {
        plat::print_failure("qmwide", con, notes, *outcome.failure);
    } else if (dry_run) {
        print_message(con, WMSG_WOULD_WIDEN, name);
    }
}

// The directory of `name` as a run on it names it (WidenRun::directory_name()).
std::string directory_name_of(const std::string& name) {
    const std::string dir = plat::directory_of(build_work_name(name));
    return dir == "." ? "" : dir;
}

// The directory of the files a list has renamed since its last sync, if any.
struct UnsyncedDirectory {
    UnsyncedDirectory() = default;
    UnsyncedDirectory(const UnsyncedDirectory&) = delete;
    UnsyncedDirectory& operator=(const UnsyncedDirectory&) = delete;
    ~UnsyncedDirectory() { sync(); }

    std::shared_ptr<plat::FileServices> dir;
    std::string name;
    // A failed sync cannot undo the renames; each file was synced itself.
    void sync() {
        if (dir) (void)dir->sync_dir(".");
        dir.reset();
        name.clear();
    }
};

// What a run over a list needs beside each name: where its messages go.
struct ListConsoles {
    plat::Console& con;       // the rewrite's messages (standard output in place, standard error with -c)
    plat::Console& notes;     // the lines that point at a fault: standard error
    plat::Console& progress;  // the progress line: standard error
};

// Runs qmwide on every name of `list` as a run on that name alone would
// (`to_output`: with -c, the texts one after the other), a failure not
// stopping the rest. Each file's lines are held until its run is over, so
// that a failure's lines come after one line with the file's name, and the
// progress line is wiped before them. Returns the exit status: EXIT_BAD_ARGS
// when the list could not be read to its end.
int widen_list(plat::FileServices& fs, const StandardStreams* streams, const ListConsoles& consoles,
               plat::NameList& list, const std::string& shown_list, std::size_t buffer_size, bool to_output,
               const plat::CommitOptions& options) {
    plat::ProgressLine progress(consoles.progress, "qmwide", streams != nullptr && plat::standard_error_is_terminal());
    const plat::ListRun how{"qmwide", shown_list, consoles.con, consoles.notes, progress, true};
    UnsyncedDirectory unsynced;
    const auto run_one = [&](std::string& name, plat::Console& con, plat::Console& notes) {
        // A listed name is a file's, "-" too.
        if (name == STANDARD_INPUT_NAME) name = "./-";
        try {
            if (to_output) {
                const WidenOutcome outcome =
                    widen_to_output(fs, streams, name, buffer_size == 0 ? 1 : buffer_size, options.dry_run);
                print_outcome(con, con, name, outcome, options.dry_run);
                return !outcome.failed();
            }
            // Files renamed in one directory one after another share its
            // sync, taken before the list moves on to another directory.
            if (unsynced.dir && directory_name_of(name) != unsynced.name) unsynced.sync();
            plat::CommitOptions deferred = options;
            deferred.defer_directory_sync = true;
            WidenRun run(fs, name, buffer_size, deferred, lock_wait(consoles.notes));
            const WidenOutcome outcome = run.run();
            print_outcome(con, notes, name, outcome, options.dry_run);
            if (!outcome.failed() && !options.dry_run) {
                unsynced.dir = run.directory();
                unsynced.name = run.directory_name();
            }
            return !outcome.failed();
        } catch (const std::bad_alloc&) {
            print_message(con, WMSG_WORKFILE_CREATE_FAILED);
            return false;
        }
    };
    // The progress line counts the files replaced: on the disk first.
    switch (plat::run_list(how, list, run_one, [&] { unsynced.sync(); })) {
    case plat::ListEnd::all_done:
        return EXIT_WIDENED;
    case plat::ListEnd::some_failed:
        return EXIT_NOT_WIDENED;
    case plat::ListEnd::unreadable:
        break;
    }
    consoles.notes.write(plat::usage_error_lines("qmwide", plat::unreadable_list_problem(shown_list, 0)));
    return EXIT_BAD_ARGS;
}
}  // namespace

int run_qmwide(plat::FileServices& fs, plat::Console& con, const std::vector<std::string>& command_line,
               std::size_t buffer_size, const StandardStreams* streams) {
    const plat::CommandLine cl = plat::read_command_line(command_line, QMWIDE_COMMAND_LINE.usage.options);
    const bool to_output = cl.given('c');
    // With -c standard output holds the text: every message goes to standard error.
    plat::Console& messages = to_output && streams != nullptr ? streams->messages : con;
    // Usage errors and the lines that point at a fault: standard error.
    plat::Console& notes = streams != nullptr ? streams->messages : con;
    auto usage_error = [&](const std::string& problem) {
        return plat::usage_error(QMWIDE_COMMAND_LINE, notes, problem);
    };
    if (const std::optional<int> answered = plat::answer_command_line(cl, QMWIDE_COMMAND_LINE, con, messages, notes))
        return *answered;
    // A backup is of a source replaced, and -c replaces nothing.
    if (to_output && cl.given('b')) return usage_error("options '-c' and '-b' do not go together");
    plat::CommitOptions options{.dry_run = cl.given('n'), .backup = cl.given('b')};
    options.preserve_times = cl.given('p');
    if (const std::string* suffix = cl.value('S')) {
        if (!plat::is_backup_suffix(*suffix)) return usage_error(plat::invalid_suffix_problem(notes.name(*suffix)));
        options.backup_suffix = *suffix;
    }
    const std::vector<std::string>& args = cl.names;
    if (const std::string* list_name = cl.value(plat::FILES0_FROM_LETTER)) {
        if (!args.empty()) return usage_error("file names cannot be given beside --files0-from");
        const std::string shown_list = notes.name(*list_name);
        plat::NameList list;
        int error = 0;
        if (!plat::open_name_list(list, fs, streams != nullptr ? &streams->files : nullptr,
                                  streams != nullptr ? streams->input : -1, *list_name, error))
            return usage_error(plat::unreadable_list_problem(shown_list, error));
        return widen_list(fs, streams, ListConsoles{messages, notes, notes}, list, shown_list, buffer_size, to_output,
                          options);
    }
    if (args.empty() && !to_output) {
        print_message(messages, WMSG_NO_FILE_NAME);
        return EXIT_BAD_ARGS;
    }
    if (args.size() > 1) return plat::too_many_parameters(QMWIDE_COMMAND_LINE, messages);
    if (!to_output && args[0] == STANDARD_INPUT_NAME)
        return usage_error("'-' means standard input only with -c (a file named - is ./-)");
    try {
        if (to_output) {
            const std::string name = args.empty() ? STANDARD_INPUT_NAME : args[0];
            const WidenOutcome outcome =
                widen_to_output(fs, streams, name, buffer_size == 0 ? 1 : buffer_size, options.dry_run);
            print_outcome(messages, messages, name, outcome, options.dry_run);
            return outcome.failed() ? EXIT_NOT_WIDENED : EXIT_WIDENED;
        }
        WidenRun run(fs, args[0], buffer_size, options, lock_wait(notes));
        const WidenOutcome outcome = run.run();
        print_outcome(con, notes, args[0], outcome, options.dry_run);
        return outcome.failed() ? EXIT_NOT_WIDENED : EXIT_WIDENED;
    } catch (const std::bad_alloc&) {
        // The run's work file went with it; without memory no work file
        // could be made.
        print_message(messages, WMSG_WORKFILE_CREATE_FAILED);
        return EXIT_NOT_WIDENED;
    }
}

int qmwide_main(int argc, char** argv) {
    // Without memory no work file can be made.
    const char* const no_memory[] = {WMSG_WORKFILE_CREATE_FAILED.texts[0].sjis.data()};
    const plat::Program qmwide{[](plat::FileServices& fs, plat::Console& con, const std::vector<std::string>& args) {
                                   const StandardStreams streams{plat::standard_stream_files(), plat::STANDARD_INPUT,
                                                                 plat::STANDARD_OUTPUT, plat::stderr_console()};
                                   return run_qmwide(fs, con, args, WIDE_STREAM_BUFFER, &streams);
                               },
                               no_memory, EXIT_NOT_WIDENED, "qmwide"};
    return plat::start_program(argc, argv, qmwide);
}

}  // namespace qmwide
