#include "widen_file.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>

#include "messages.h"
#include "platform/file_names.h"
#include "widen_text.h"
#include "work_name.h"

namespace qmwide {

namespace {

// The part of `path` after its directory (as directory_of() gives it).
std::string in_directory(const std::string& path, const std::string& dir) {
    return dir == "." ? path : path.substr(dir.size());
}

// What the line that points at where a text stopped says after "qmwide:
// NAME: ": the byte without a full-width form, with its line where the
// source can be read again; the bytes after a Ctrl-Z that were left out.
// Empty where there is nothing to point at. `in` is the source, read to
// where widen_text left it; `regular` says whether it is a regular file,
// which can be read again for the line (a pipe, FIFO or device cannot: the
// line is left out).
std::string pointer_to(WidenEnd end, const WidenReport& report, plat::InStream& in, bool regular) {
    // A note is no part of the run's result: without the memory to make it,
    // it is left out rather than turned into a second message.
    try {
        if (end == WidenEnd::no_full_width) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(report.byte));
            std::string where = "byte " + std::to_string(report.stop_at);
            std::uint64_t line = 0;
            if (regular && line_of(in, report.stop_at, line)) where += " (line " + std::to_string(line) + ")";
            return where + ": " + byte + " has no full-width form";
        }
        if (end == WidenEnd::text_end && report.bytes_after_mark) {
            const std::string count = std::to_string(report.after_mark);
            return count + (report.after_mark == 1 ? " byte" : " bytes") + " after the end-of-text mark at byte " +
                   std::to_string(report.mark_at) + (report.after_mark == 1 ? " was" : " were") + " left out";
        }
    } catch (const std::bad_alloc&) {}
    return {};
}

// The message of a text that did not widen to its end.
const Message& refusal_of(WidenEnd end) {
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

// The failure of a text refused at `end`, with the line that points at
// where it stopped, if any.
plat::Failure refusal(const Message& msg, const std::string& name, WidenEnd end, const WidenReport& report,
                      plat::InStream& in, bool regular) {
    std::string where = pointer_to(end, report, in, regular);
    if (where.empty()) return plat::Failure(msg);
    return plat::Failure(msg, {}, name, ": " + where);
}

}  // namespace

WidenRun::WidenRun(plat::FileServices& fs, const std::string& name, std::size_t buffer_size,
                   const plat::CommitOptions& options, plat::LockWait wait)
    : fs_(fs),
      name_(name),
      buffer_size_(buffer_size == 0 ? 1 : buffer_size),
      options_(options),
      wait_(std::move(wait)) {}

WidenOutcome WidenRun::run() {
    const std::string work_path = build_work_name(name_);
    const std::string dir = plat::directory_of(work_path);
    dir_prefix_ = dir == "." ? "" : dir;
    // Looked up once: a directory swapped for a link while the run
    // waits for the lock does not move the run elsewhere.
    dir_ = std::shared_ptr<plat::FileServices>(fs_.open_directory(dir));
    if (!dir_) return fail(plat::Failure(WMSG_SOURCE_OPEN_FAILED, name_, fs_.last_error()));
    source_.name = in_directory(name_, dir);
    work_name_ = in_directory(work_path, dir);
    // Held until the work file has replaced the source or is gone, so a
    // run on another file of this directory waits for its turn; taken
    // before the source is opened, so an edit saved meanwhile is read.
    if (!lock_.acquire(*dir_, ".", wait_))
        return fail(plat::Failure(WMSG_WORKFILE_CREATE_FAILED, {}, dir_->last_error()));
    use_listed_spelling();
    if (src_.open(*dir_, source_.name, buffer_size_, &source_.info) != plat::StreamOpen::ok ||
        !src_.read_attributes(source_.attrs))
        return fail(plat::Failure(WMSG_SOURCE_OPEN_FAILED, name_, dir_->last_error()));
    // The source is read on this thread, not ahead on another: the
    // kernel then takes its bytes from this processor's cache, and its
    // widened bytes are written from there too (hint_behind() below).
    // Creating the work file would remove the source itself.
    if (is_work_file_itself()) return fail(plat::Failure(WMSG_WORKFILE_CREATE_FAILED));
    const plat::StreamOpen created = create_work_file();
    if (created == plat::StreamOpen::no_space) return fail(plat::Failure(WMSG_CANNOT_WRITE));
    if (created != plat::StreamOpen::ok)
        return fail(plat::Failure(WMSG_WORKFILE_CREATE_FAILED, {}, dir_->last_error()));
    // The widened bytes are written where they are made.
    work_.out().hint_behind();
    WidenReport report;
    const WidenEnd end = widen_text(src_, work_.out(), &report);
    if (end != WidenEnd::text_end) return fail(refusal(refusal_of(end), name_, end, report, src_, true));
    WidenOutcome done;
    done.left_out = pointer_to(end, report, src_, true);
    return commit(std::move(done));
}

// The name is taken as typed, but on a file system blind to case, where
// the system finds the file by the name typed whatever its spelling, the
// file is read and replaced under the spelling the directory lists (a
// FUSE file system may even give the two spellings two identities).
// Where that cannot be told, the name stays as typed.
void WidenRun::use_listed_spelling() {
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

bool WidenRun::is_work_file_itself() {
    if (work_name_ == source_.name) return true;
    // A failed stat is taken for "no such file"; creating the work file
    // then reports any other cause.
    plat::FileInfo there;
    return dir_->stat(work_name_, there) && there.dev == source_.info.dev && there.ino == source_.info.ino;
}

plat::StreamOpen WidenRun::create_work_file() {
    if (options_.dry_run) return work_.create_for_dry_run(*dir_, work_name_, 2 * buffer_size_);
    return work_.create(*dir_, work_name_, 2 * buffer_size_);
}

// The source has been read to its end. The work file gets the source's
// owner, mode and attributes, is synced and closed, then renamed over
// the source if that is still the file that was read.
WidenOutcome WidenRun::commit(WidenOutcome done) {
    src_.close();  // only read from: its close cannot lose anything
    std::string backup_in_the_way;
    switch (plat::commit_replacement(*dir_, work_, source_, ".", options_, &backup_in_the_way)) {
    case plat::Commit::ok:
        lock_.release();
        return done;
    case plat::Commit::write_failed:
        return fail(plat::Failure(WMSG_CANNOT_WRITE), std::move(done));
    case plat::Commit::replace_refused:
        return fail(plat::Failure(WMSG_REPLACE_FAILED), std::move(done));
    case plat::Commit::backup_taken:
        return fail(plat::Failure(WMSG_REPLACE_FAILED, {}, dir_prefix_ + backup_in_the_way, " exists"),
                    std::move(done));
    case plat::Commit::edit_kept:
        return fail(plat::Failure(WMSG_EDIT_KEPT), std::move(done));
    }
    return fail(plat::Failure(WMSG_REPLACE_FAILED), std::move(done));
}

// The end of a failed run: `done` with `failure`, once the streams, the
// work file and the lock are gone.
WidenOutcome WidenRun::fail(plat::Failure failure, WidenOutcome done) {
    src_.close();
    work_.discard();
    lock_.release();
    done.failure = std::move(failure);
    return done;
}

namespace {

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

WidenOutcome failed(plat::Failure failure, WidenOutcome done = {}) {
    done.failure = std::move(failure);
    return done;
}

}  // namespace

WidenOutcome widen_to_output(plat::FileServices& fs, const StandardStreams* streams, const std::string& name,
                             std::size_t buffer_size, bool dry_run) {
    plat::InStream src;
    bool regular = false;  // standard input is not read again
    if (name != STANDARD_INPUT_NAME) {
        if (open_to_read(fs, streams, src, name, buffer_size, regular) != plat::StreamOpen::ok)
            return failed(plat::Failure(WMSG_SOURCE_OPEN_FAILED, name, fs.last_error()));
    } else if (streams == nullptr || src.attach(streams->files, streams->input, buffer_size) != plat::StreamOpen::ok) {
        return failed(plat::Failure(WMSG_SOURCE_OPEN_FAILED, name, 0));
    }
    plat::OutStream out;
    const plat::StreamOpen opened = dry_run || streams == nullptr
                                        ? out.discard_all(2 * buffer_size)
                                        : out.attach(streams->files, streams->output, 2 * buffer_size);
    if (opened != plat::StreamOpen::ok) return failed(plat::Failure(WMSG_STDOUT_WRITE_FAILED, name, 0));
    WidenReport report;
    const WidenEnd end = widen_text(src, out, &report);
    if (end != WidenEnd::text_end) {
        out.abandon();
        const Message& msg = end == WidenEnd::write_failed ? WMSG_STDOUT_WRITE_FAILED : refusal_of(end);
        return failed(refusal(msg, name, end, report, src, regular));
    }
    WidenOutcome done;
    done.left_out = pointer_to(end, report, src, regular);
    if (!out.close()) return failed(plat::Failure(WMSG_STDOUT_WRITE_FAILED, name, 0), std::move(done));
    return done;
}

}  // namespace qmwide
