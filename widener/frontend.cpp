// qmwide's front end: the command line, then one run on the named file:
// the lock, the source, the work file and the replacement, all in the
// source's directory through one descriptor of it.
#include "frontend.h"

#include <memory>
#include <new>

#include "messages.h"
#include "platform/byte_stream.h"
#include "platform/command_line.h"
#include "platform/dir_lock.h"
#include "platform/file_names.h"
#include "platform/program.h"
#include "platform/work_file.h"
#include "qmtools_version.h"
#include "usage.h"
#include "widen_text.h"
#include "work_name.h"

namespace qmwide {

namespace {

// The part of `path` after its directory (as directory_of() gives it).
std::string in_directory(const std::string& path, const std::string& dir) {
    return dir == "." ? path : path.substr(dir.size());
}

// One rewrite of one source file. Every failure prints one message; the
// streams and the work file go with the run, and the source is never written.
class WidenRun {
public:
    WidenRun(plat::FileServices& fs, plat::Console& con, const std::string& name, std::size_t buffer_size)
        : fs_(fs), con_(con), name_(name), buffer_size_(buffer_size == 0 ? 1 : buffer_size) {}

    bool run() {
        const std::string work_path = build_work_name(name_);
        const std::string dir = plat::directory_of(work_path);
        // Looked up once: a directory swapped for a link while the run
        // waits for the lock does not move the run elsewhere.
        dir_ = fs_.open_directory(dir);
        if (!dir_) return fail(WMSG_SOURCE_OPEN_FAILED);
        source_.name = in_directory(name_, dir);
        work_name_ = in_directory(work_path, dir);
        // Held until the work file has replaced the source or is gone, so a
        // run on another file of this directory waits for its turn; taken
        // before the source is opened, so an edit saved meanwhile is read.
        if (!lock_.acquire(*dir_, ".")) return fail(WMSG_WORKFILE_CREATE_FAILED);
        if (src_.open(*dir_, source_.name, buffer_size_, &source_.info) != plat::StreamOpen::ok ||
            !src_.read_attributes(source_.attrs))
            return fail(WMSG_SOURCE_OPEN_FAILED);
        // Creating the work file would remove the source itself.
        if (is_work_file_itself()) return fail(WMSG_WORKFILE_CREATE_FAILED);
        if (work_.create(*dir_, work_name_, 2 * buffer_size_) != plat::StreamOpen::ok)
            return fail(WMSG_WORKFILE_CREATE_FAILED);
        switch (widen_text(src_, work_.out())) {
        case WidenEnd::text_end:
            return commit();
        case WidenEnd::eof_after_lead:
            return fail(WMSG_EOF_AFTER_LEAD_BYTE);
        case WidenEnd::no_full_width:
            return fail(WMSG_WIDEN_FAILED);
        case WidenEnd::not_shift_jis:
            return fail(WMSG_NOT_SHIFT_JIS);
        case WidenEnd::read_failed:
            return fail(WMSG_READ_FAILED);
        case WidenEnd::write_failed:
            return fail(WMSG_CANNOT_WRITE);
        }
        return fail(WMSG_WIDEN_FAILED);
    }

private:
    bool is_work_file_itself() {
        if (work_name_ == source_.name) return true;
        // A failed stat is taken for "no such file"; creating the work file
        // then reports any other cause.
        plat::FileInfo existing;
        return dir_->stat(work_name_, existing) && existing.dev == source_.info.dev && existing.ino == source_.info.ino;
    }

    // The source has been read to its end. The work file gets the source's
    // owner, mode and attributes, is synced and closed, then renamed over
    // the source if that is still the file that was read.
    bool commit() {
        src_.close();  // only read from: its close cannot lose anything
        switch (plat::commit_replacement(*dir_, work_, source_, ".")) {
        case plat::Commit::ok:
            lock_.release();
            return true;
        case plat::Commit::write_failed:
            return fail(WMSG_CANNOT_WRITE);
        case plat::Commit::replace_refused:
            return fail(WMSG_REPLACE_FAILED);
        }
        return fail(WMSG_REPLACE_FAILED);
    }

    bool fail(const WideMessage& msg) {
        print_wide_message(con_, msg);
        src_.close();
        work_.discard();
        lock_.release();
        return false;
    }

    plat::FileServices& fs_;
    plat::Console& con_;
    const std::string name_;
    const std::size_t buffer_size_;
    // Declared first of the directory's users, so it goes last.
    std::unique_ptr<plat::FileServices> dir_;
    plat::SourceFile source_;
    std::string work_name_;
    plat::DirLock lock_;
    plat::InStream src_;
    plat::WorkFile work_;
};

}  // namespace

int run_qmwide(plat::FileServices& fs, plat::Console& con, const std::vector<std::string>& command_line,
               std::size_t buffer_size) {
    std::vector<std::string> args = command_line;
    switch (plat::read_options(args)) {
    case plat::CommandLineRequest::help:
        show_wide_usage(con);
        return plat::EXIT_INFO_SHOWN;
    case plat::CommandLineRequest::version:
        con.write(plat::version_line("qmwide", QMTOOLS_VERSION));
        return plat::EXIT_INFO_SHOWN;
    case plat::CommandLineRequest::run:
        break;
    }
    if (args.empty()) {
        print_wide_message(con, WMSG_NO_FILE_NAME);
        return EXIT_BAD_ARGS;
    }
    if (args.size() > 1) {
        print_wide_message(con, WMSG_TOO_MANY_PARAMS);
        return EXIT_BAD_ARGS;
    }
    try {
        WidenRun run(fs, con, args[0], buffer_size);
        return run.run() ? EXIT_WIDENED : EXIT_NOT_WIDENED;
    } catch (const std::bad_alloc&) {
        // The run's work file went with it; without memory no work file
        // could be made.
        print_wide_message(con, WMSG_WORKFILE_CREATE_FAILED);
        return EXIT_NOT_WIDENED;
    }
}

int qmwide_main(int argc, char** argv) {
    // Without memory no work file can be made.
    const char* const no_memory[] = {WMSG_WORKFILE_CREATE_FAILED.text};
    const plat::Program qmwide{[](plat::FileServices& fs, plat::Console& con, const std::vector<std::string>& args) {
                                   return run_qmwide(fs, con, args);
                               },
                               no_memory, EXIT_NOT_WIDENED};
    return plat::start_program(argc, argv, qmwide);
}

}  // namespace qmwide
