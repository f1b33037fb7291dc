// qmwide's front end: the command line, then one run on the named file: in
// place (the lock, the source, the work file and the replacement, all in
// the source's directory through one descriptor of it), or to standard
// output, replacing nothing.
#include "frontend.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "messages.h"
#include "platform/byte_stream.h"
#include "platform/command_line.h"
#include "platform/dir_lock.h"
#include "platform/file_names.h"
#include "platform/name_list.h"
#include "platform/program.h"
#include "platform/progress_line.h"
#include "platform/standard_streams.h"
#include "platform/work_file.h"
#include "qmtools_version.h"
#include "usage.h"
#include "widen_text.h"
#include "work_name.h"

namespace qmwide {

namespace {

constexpr plat::Option QMWIDE_OPTIONS[] = {
    {'n', "dry-run"},      {'b', "backup"},
    {'c', "stdout"},       {'p', "preserve-timestamps"},
    {'S', "suffix", true}, {plat::FILES0_FROM_LETTER, plat::FILES0_FROM_NAME, true}};

// The name that stands for standard input after -c.
constexpr char STANDARD_INPUT_NAME[] = "-";

// The part of `path` after its directory (as directory_of() gives it).
std::string in_directory(const std::string& path, const std::string& dir) {
    return dir == "." ? path : path.substr(dir.size());
}

// The lines on the notes' console (standard error) that point at where a
// text stopped: the byte without a full-width form, with its line where the
// source can be read again; the bytes after a Ctrl-Z that were left out.
// `in` is the source, read to where widen_text left it; `regular` says
// whether it is a regular file, which can be read again for the line (a
// pipe, FIFO or device cannot: the line is left out).
void point_at(plat::Console& notes, const std::string& name, WidenEnd end, const WidenReport& report,
              plat::InStream& in, bool regular) {
    // A note is no part of the run's result: without the memory to make it,
    // it is left out rather than turned into a second message.
    try {
        if (end == WidenEnd::no_full_width) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(report.byte));
            std::string where = "byte " + std::to_string(report.stop_at);
            std::uint64_t line = 0;
            if (regular && line_of(in, report.stop_at, line)) where += " (line " + std::to_string(line) + ")";
            print_wide_note(notes, name, where + ": " + byte + " has no full-width form");
        } else if (end == WidenEnd::text_end && report.bytes_after_mark) {
            const std::string count = std::to_string(report.after_mark);
            print_wide_note(notes, name,
                            count + (report.after_mark == 1 ? " byte" : " bytes") +
                                " after the end-of-text mark at byte " + std::to_string(report.mark_at) +
                                (report.after_mark == 1 ? " was" : " were") + " left out");
        }
    } catch (const std::bad_alloc&) {}
}

// The message of a text that did not widen to its end.
const WideMessage& refusal_of(WidenEnd end) {
    switch (end) {
    case WidenEnd::eof_after_lead:
        return WMSG_EOF_AFTER_LEAD_BYTE;
    case WidenEnd::not_shift_jis:
        return WMSG_NOT_SHIFT_JIS;
    case WidenEnd::read_failed:
        return WMSG_READ_FAILED;
    case WidenEnd::write_failed:
        return WMSG_CANNOT_WRITE;
    case WidenEnd::text_end:
    case WidenEnd::no_full_width:
        break;
    }
    return WMSG_WIDEN_FAILED;
}

// One rewrite of one source file. Every failure prints one message; the
// streams and the work file go with the run, and the source is never
// written. A dry run does all of it but the replacement, and says so.
class WidenRun {
public:
    WidenRun(plat::FileServices& fs, plat::Console& con, plat::Console& notes, const std::string& name,
             std::size_t buffer_size, const plat::CommitOptions& options)
        : fs_(fs),
          con_(con),
          notes_(notes),
          name_(name),
          buffer_size_(buffer_size == 0 ? 1 : buffer_size),
          options_(options) {}

    bool run() {
        const std::string work_path = build_work_name(name_);
        const std::string dir = plat::directory_of(work_path);
        dir_prefix_ = dir == "." ? "" : dir;
        // Looked up once: a directory swapped for a link while the run
        // waits for the lock does not move the run elsewhere.
        dir_ = std::shared_ptr<plat::FileServices>(fs_.open_directory(dir));
        if (!dir_) return fail(WMSG_SOURCE_OPEN_FAILED, fs_.last_error(), name_);
        source_.name = in_directory(name_, dir);
        work_name_ = in_directory(work_path, dir);
        // Held until the work file has replaced the source or is gone, so a
        // run on another file of this directory waits for its turn; taken
        // before the source is opened, so an edit saved meanwhile is read.
        if (!lock_.acquire(*dir_, ".")) return fail(WMSG_WORKFILE_CREATE_FAILED, dir_->last_error());
        use_listed_spelling();
        if (src_.open(*dir_, source_.name, buffer_size_, &source_.info) != plat::StreamOpen::ok ||
            !src_.read_attributes(source_.attrs))
            return fail(WMSG_SOURCE_OPEN_FAILED, dir_->last_error(), name_);
        // The source is read on this thread, not ahead on another: the
        // kernel then takes its bytes from this processor's cache, and its
        // widened bytes are written from there too (hint_behind() below).
        // Creating the work file would remove the source itself.
        if (is_work_file_itself()) return fail(WMSG_WORKFILE_CREATE_FAILED);
        const plat::StreamOpen created = create_work_file();
        if (created == plat::StreamOpen::no_space) return fail(WMSG_CANNOT_WRITE);
        if (created != plat::StreamOpen::ok) return fail(WMSG_WORKFILE_CREATE_FAILED, dir_->last_error());
        // The widened bytes are written where they are made.
        work_.out().hint_behind();
        WidenReport report;
        const WidenEnd end = widen_text(src_, work_.out(), &report);
        if (end != WidenEnd::text_end) {
            print_wide_message(con_, refusal_of(end));
            point_at(notes_, name_, end, report, src_, true);
            return fail();
        }
        point_at(notes_, name_, end, report, src_, true);
        return commit();
    }

    // The source's directory and its name as typed ("" for the current
    // one), for a run that defers the directory's sync: a list's, which
    // syncs it once for the files it replaces there.
    const std::shared_ptr<plat::FileServices>& directory() const { return dir_; }
    const std::string& directory_name() const { return dir_prefix_; }

private:
    // The name is taken as typed, but on a file system blind to case, where
    // the system finds the file by the name typed whatever its spelling, the
    // file is read and replaced under the spelling the directory lists (a
    // FUSE file system may even give the two spellings two identities).
    // Where that cannot be told, the name stays as typed.
    void use_listed_spelling() {
        std::string listed;
        plat::FileInfo typed;
        switch (dir_->resolve(".", source_.name, listed)) {
        case plat::Resolve::exact:
            break;
        case plat::Resolve::case_blind:
            if (dir_->stat(source_.name, typed)) source_.name = listed;
            break;
        case plat::Resolve::not_found:
        case plat::Resolve::ambiguous:
        case plat::Resolve::error:
            break;
        }
    }

    bool is_work_file_itself() {
        if (work_name_ == source_.name) return true;
        // A failed stat is taken for "no such file"; creating the work file
        // then reports any other cause.
        plat::FileInfo there;
        return dir_->stat(work_name_, there) && there.dev == source_.info.dev && there.ino == source_.info.ino;
    }

    plat::StreamOpen create_work_file() {
        if (options_.dry_run) return work_.create_for_dry_run(*dir_, work_name_, 2 * buffer_size_);
        return work_.create(*dir_, work_name_, 2 * buffer_size_);
    }

    // The source has been read to its end. The work file gets the source's
    // owner, mode and attributes, is synced and closed, then renamed over
    // the source if that is still the file that was read.
    bool commit() {
        src_.close();  // only read from: its close cannot lose anything
        std::string backup_in_the_way;
        switch (plat::commit_replacement(*dir_, work_, source_, ".", options_, &backup_in_the_way)) {
        case plat::Commit::ok:
            lock_.release();
            if (options_.dry_run) print_wide_message(con_, WMSG_WOULD_WIDEN, name_);
            return true;
        case plat::Commit::write_failed:
            return fail(WMSG_CANNOT_WRITE);
        case plat::Commit::replace_refused:
            return fail(WMSG_REPLACE_FAILED);
        case plat::Commit::backup_taken:
            print_wide_message(con_, WMSG_REPLACE_FAILED);
            notes_.write("qmwide: " + notes_.name(dir_prefix_ + backup_in_the_way) + " exists\n");
            return fail();
        case plat::Commit::edit_kept:
            return fail(WMSG_EDIT_KEPT);
        }
        return fail(WMSG_REPLACE_FAILED);
    }

    // `open_error`: why an open failed (of the source `opened`, or of the
    // work file or lock), said beside the message when it is the limit on
    // open files.
    bool fail(const WideMessage& msg, int open_error = 0, const std::string& opened = {}) {
        print_wide_message(con_, msg);
        con_.write(plat::open_limit_line("qmwide", con_.name(opened), open_error));
        return fail();
    }

    // The end of a run whose message is printed.
    bool fail() {
        src_.close();
        work_.discard();
        lock_.release();
        return false;
    }

    plat::FileServices& fs_;
    plat::Console& con_;
    plat::Console& notes_;
    const std::string name_;
    std::string dir_prefix_;  // the source's directory as typed, "" for the current one
    const std::size_t buffer_size_;
    const plat::CommitOptions options_;
    // Declared first of the directory's users, so it goes last (or, where a
    // list shares the directory's sync, with the list's hold of it).
    std::shared_ptr<plat::FileServices> dir_;
    plat::SourceFile source_;
    std::string work_name_;
    plat::DirLock lock_;
    plat::InStream src_;
    plat::WorkFile work_;
};

// Opens `name` for a run that only reads it: a regular file through the
// file services, as the rewrite in place opens it; anything else cat reads
// (a link, /dev/stdin, a FIFO, a device) through the standard streams' files,
// which follow links and wait for a FIFO's writer. A directory is refused.
// `regular` says whether what was opened is a regular file.
plat::StreamOpen open_to_read(plat::FileServices& fs, const StandardStreams* streams, plat::InStream& src,
                              const std::string& name, std::size_t buffer_size, bool& regular) {
    regular = true;
    // Opened the services' way only where the name is a regular file (a
    // link is not followed): a FIFO opened once to be looked at and closed
    // would take its writer's bytes with it, and the second open would wait
    // for a writer that is gone.
    plat::FileInfo named;
    if (streams == nullptr || (fs.stat(name, named) && named.is_regular)) {
        const plat::StreamOpen opened = src.open(fs, name, buffer_size);
        if (opened != plat::StreamOpen::open_failed || streams == nullptr) return opened;
    }
    plat::FileInfo info;
    const int h = streams->files.open_read(name, info);
    if (h < 0) return plat::StreamOpen::open_failed;
    regular = info.is_regular;
    return src.attach(streams->files, h, buffer_size);
}

// Widens `name`, or standard input for "-", to standard output: the bytes
// the rewrite in place writes, and its refusals. Nothing is replaced, so
// neither the lock nor a work file is needed. A refused text leaves on the
// output only the whole buffers written before the refusal came (none of
// a text shorter than one buffer). A dry run writes nothing and says so.
bool widen_to_output(plat::FileServices& fs, const StandardStreams* streams, plat::Console& messages,
                     const std::string& name, std::size_t buffer_size, bool dry_run) {
    auto fail = [&](const WideMessage& msg, int open_error = 0) {
        print_wide_message(messages, msg);
        messages.write(plat::open_limit_line("qmwide", messages.name(name), open_error));
        return false;
    };
    plat::InStream src;
    bool regular = false;  // standard input is not read again
    if (name != STANDARD_INPUT_NAME) {
        if (open_to_read(fs, streams, src, name, buffer_size, regular) != plat::StreamOpen::ok)
            return fail(WMSG_SOURCE_OPEN_FAILED, fs.last_error());
    } else if (streams == nullptr || src.attach(streams->files, streams->input, buffer_size) != plat::StreamOpen::ok) {
        return fail(WMSG_SOURCE_OPEN_FAILED);
    }
    plat::OutStream out;
    const plat::StreamOpen opened = dry_run || streams == nullptr
                                        ? out.discard_all(2 * buffer_size)
                                        : out.attach(streams->files, streams->output, 2 * buffer_size);
    if (opened != plat::StreamOpen::ok) return fail(WMSG_STDOUT_WRITE_FAILED);
    WidenReport report;
    const WidenEnd end = widen_text(src, out, &report);
    if (end != WidenEnd::text_end) {
        out.abandon();
        fail(end == WidenEnd::write_failed ? WMSG_STDOUT_WRITE_FAILED : refusal_of(end));
        point_at(messages, name, end, report, src, regular);
        return false;
    }
    point_at(messages, name, end, report, src, regular);
    if (!out.close()) return fail(WMSG_STDOUT_WRITE_FAILED);
    if (dry_run) print_wide_message(messages, WMSG_WOULD_WIDEN, name);
    return true;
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
    const bool one_console = &consoles.con == &consoles.notes;
    UnsyncedDirectory unsynced;
    std::uint64_t done = 0;
    std::uint64_t failed = 0;
    std::string name;
    for (;;) {
        const plat::ListEntry entry = list.next(name);
        if (entry == plat::ListEntry::end) break;
        if (entry == plat::ListEntry::read_failed) {
            progress.wipe();
            consoles.notes.write(plat::usage_error_lines("qmwide", plat::unreadable_list_problem(shown_list, 0)));
            return EXIT_BAD_ARGS;
        }
        ++done;
        if (entry != plat::ListEntry::name) {
            ++failed;
            progress.wipe();
            consoles.notes.write(plat::list_entry_line("qmwide", shown_list, list.entry(), entry));
            progress.update(done, failed);
            continue;
        }
        // A listed name is a file's, "-" too.
        if (name == STANDARD_INPUT_NAME) name = "./-";
        plat::StringConsole con_lines(consoles.con.encoding());
        plat::StringConsole note_lines(consoles.notes.encoding());
        plat::Console& notes = one_console ? static_cast<plat::Console&>(con_lines) : note_lines;
        bool ok = false;
        try {
            if (to_output) {
                ok = widen_to_output(fs, streams, con_lines, name, buffer_size == 0 ? 1 : buffer_size, options.dry_run);
            } else {
                // Files renamed in one directory one after another share its
                // sync, taken before the list moves on to another directory.
                if (unsynced.dir && directory_name_of(name) != unsynced.name) unsynced.sync();
                plat::CommitOptions deferred = options;
                deferred.defer_directory_sync = true;
                WidenRun run(fs, con_lines, notes, name, buffer_size, deferred);
                ok = run.run();
                if (ok && !options.dry_run) {
                    unsynced.dir = run.directory();
                    unsynced.name = run.directory_name();
                }
            }
        } catch (const std::bad_alloc&) {
            print_wide_message(con_lines, WMSG_WORKFILE_CREATE_FAILED);
        }
        if (!ok) ++failed;
        if (!con_lines.text.empty() || !note_lines.text.empty()) {
            progress.wipe();
            if (!ok) consoles.con.write(consoles.con.name(name) + ":\n");
            consoles.con.write(con_lines.text);
            consoles.notes.write(note_lines.text);
        }
        // The progress line counts the files replaced: on the disk first.
        if (progress.due()) {
            unsynced.sync();
            progress.update(done, failed);
        }
    }
    unsynced.sync();
    return failed == 0 ? EXIT_WIDENED : EXIT_NOT_WIDENED;
}
}  // namespace

int run_qmwide(plat::FileServices& fs, plat::Console& con, const std::vector<std::string>& command_line,
               std::size_t buffer_size, const StandardStreams* streams) {
    const plat::CommandLine cl = plat::read_command_line(command_line, QMWIDE_OPTIONS);
    const bool to_output = cl.given('c');
    // With -c standard output holds the text: every message goes to standard error.
    plat::Console& messages = to_output && streams != nullptr ? streams->messages : con;
    // Usage errors and the lines that point at a fault: standard error.
    plat::Console& notes = streams != nullptr ? streams->messages : con;
    auto usage_error = [&](const std::string& problem) {
        notes.write(plat::usage_error_lines("qmwide", problem));
        return EXIT_BAD_ARGS;
    };
    switch (cl.request) {
    case plat::CommandLineRequest::help:
        show_wide_usage(con);
        // A usage text that could not be written ends as a usage error.
        return con.write_error() != 0 ? EXIT_BAD_ARGS : plat::EXIT_INFO_SHOWN;
    case plat::CommandLineRequest::version:
        con.write(plat::version_line("qmwide", QMTOOLS_VERSION));
        return plat::EXIT_INFO_SHOWN;
    case plat::CommandLineRequest::too_many:
        print_wide_message(messages, WMSG_TOO_MANY_PARAMS);
        return EXIT_BAD_ARGS;
    case plat::CommandLineRequest::unknown_option:
    case plat::CommandLineRequest::missing_value:
        notes.write(plat::command_line_error("qmwide", cl, notes.name(cl.unknown)));
        return EXIT_BAD_ARGS;
    case plat::CommandLineRequest::run:
        break;
    }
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
        print_wide_message(messages, WMSG_NO_FILE_NAME);
        return EXIT_BAD_ARGS;
    }
    if (args.size() > 1) {
        print_wide_message(messages, WMSG_TOO_MANY_PARAMS);
        return EXIT_BAD_ARGS;
    }
    if (!to_output && args[0] == STANDARD_INPUT_NAME)
        return usage_error("'-' means standard input only with -c (a file named - is ./-)");
    try {
        if (to_output) {
            const std::string name = args.empty() ? STANDARD_INPUT_NAME : args[0];
            return widen_to_output(fs, streams, messages, name, buffer_size == 0 ? 1 : buffer_size, options.dry_run)
                       ? EXIT_WIDENED
                       : EXIT_NOT_WIDENED;
        }
        WidenRun run(fs, con, notes, args[0], buffer_size, options);
        return run.run() ? EXIT_WIDENED : EXIT_NOT_WIDENED;
    } catch (const std::bad_alloc&) {
        // The run's work file went with it; without memory no work file
        // could be made.
        print_wide_message(messages, WMSG_WORKFILE_CREATE_FAILED);
        return EXIT_NOT_WIDENED;
    }
}

int qmwide_main(int argc, char** argv) {
    // Without memory no work file can be made.
    const char* const no_memory[] = {WMSG_WORKFILE_CREATE_FAILED.text};
    const plat::Program qmwide{[](plat::FileServices& fs, plat::Console& con, const std::vector<std::string>& args) {
                                   const StandardStreams streams{plat::standard_stream_files(), plat::STANDARD_INPUT,
                                                                 plat::STANDARD_OUTPUT, plat::stderr_console()};
                                   return run_qmwide(fs, con, args, WIDE_STREAM_BUFFER, &streams);
                               },
                               no_memory, EXIT_NOT_WIDENED, "qmwide"};
    return plat::start_program(argc, argv, qmwide);
}

}  // namespace qmwide
