// One run of qmwide on one file, in place or to standard output. A run
// prints nothing: it returns what it came to, and the front end prints it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/byte_stream.h"
#include "platform/console.h"
#include "platform/dir_lock.h"
#include "platform/failure.h"
#include "platform/file_services.h"
#include "platform/work_file.h"

namespace qmwide {

// The source is read through a buffer of this size and the work file (or
// standard output) written through one twice as large, both on the
// caller's thread: large enough that system calls and the kernel's start
// on each piece cost little (64 KiB pieces took a fifth more processor
// time), small enough to keep the whole process under 4 MiB.
constexpr std::size_t WIDE_STREAM_BUFFER = 256 * 1024;

// Where a run with -c reads and writes, and where its messages then go,
// so that they do not mix with the text: standard input and output as
// handles of `files` (standard_streams.h), and standard error.
struct StandardStreams {
    plat::FileServices& files;
    int input;
    int output;
    plat::Console& messages;
};

// What a run on one text came to.
struct [[nodiscard]] WidenOutcome {
    // The line that says what the text's end left out (the bytes after its
    // end-of-text mark), for "qmwide: NAME: " on the notes' console; said
    // before anything else of the run. Empty for none.
    std::string left_out;
    // What stopped the run; none when the text was widened (or, in a dry
    // run, would have been).
    std::optional<plat::Failure> failure;

    bool failed() const { return failure.has_value(); }
};

// One rewrite of one source file: the lock, the source, the work file and
// the replacement, all in the source's directory through one descriptor of
// it. The streams and the work file go with the run, and the source is
// never written. A dry run does all of it but the replacement.
class WidenRun {
public:
    // `wait` says, as soon as it is due, that the run waits for the
    // directory's lock: the one line a run gives before it ends, as a list
    // holds the others back until then.
    WidenRun(plat::FileServices& fs, const std::string& name, std::size_t buffer_size,
             const plat::CommitOptions& options, plat::LockWait wait = {});

    WidenOutcome run();

    // The source's directory and its name as typed ("" for the current
    // one), for a run that defers the directory's sync: a list's, which
    // syncs it once for the files it replaces there.
    const std::shared_ptr<plat::FileServices>& directory() const { return dir_; }
    const std::string& directory_name() const { return dir_prefix_; }

private:
    void use_listed_spelling();
    bool is_work_file_itself();
    plat::StreamOpen create_work_file();
    WidenOutcome commit(WidenOutcome done);
    WidenOutcome fail(plat::Failure failure, WidenOutcome done = {});

    plat::FileServices& fs_;
    const std::string name_;
    std::string dir_prefix_;  // the source's directory as typed, "" for the current one
    const std::size_t buffer_size_;
    const plat::CommitOptions options_;
    const plat::LockWait wait_;
    // Declared first of the directory's users, so it goes last (or, where a
    // list shares the directory's sync, with the list's hold of it).
    std::shared_ptr<plat::FileServices> dir_;
    plat::SourceFile source_;
    std::string work_name_;
    plat::DirLock lock_;
    plat::InStream src_;
    plat::OpenWorkFile work_;
};

// The name that stands for standard input after -c.
inline constexpr char STANDARD_INPUT_NAME[] = "-";

// Widens `name`, or standard input for "-", to standard output: the bytes
// the rewrite in place writes, and its refusals. Nothing is replaced, so
// neither the lock nor a work file is needed. A refused text leaves on the
// output only the whole buffers written before the refusal came (none of
// a text shorter than one buffer). A dry run writes nothing. Without
// `streams` there is no standard input and the text goes nowhere.
WidenOutcome widen_to_output(plat::FileServices& fs, const StandardStreams* streams, const std::string& name,
                             std::size_t buffer_size, bool dry_run);

}  // namespace qmwide
