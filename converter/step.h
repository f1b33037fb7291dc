// One conversion step's files, and the copies the steps share.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "context.h"
#include "failure.h"
#include "messages.h"
#include "platform/work_file.h"

namespace qmconv {

// Opens a file the converter reads. Only a regular file counts as opened:
// a link, FIFO, device or directory cannot be opened as a data file.
plat::StreamOpen open_data_file(ConvContext& ctx, plat::InStream& in, const std::string& disk_name,
                                std::size_t buffer_size, plat::FileInfo* info = nullptr);

// The one mapping from a failed open to its failure: `open_failed` (with
// `name`, and the open's `error`) when the file could not be opened or is
// no regular file, MSG_NO_MEMORY when its buffer could not be obtained,
// MSG_WRITE_FAILED when a full disk had no room for a work file.
Failure open_failure(plat::StreamOpen result, const Message& open_failed, const std::string& name = {}, int error = 0);

// One finished work file waiting to replace its source.
struct CommitMember {
    std::string name;  // as the messages show it
    plat::SourceFile source;
    plat::FinishedWorkFile work;
    // Of a step that took them (Step::digests): the source's whole file as
    // read, the work file as written.
    plat::ContentDigest source_digest;
    plat::ContentDigest work_digest;
};

// One conversion step's files: a source and the work file it becomes.
struct Step {
    Step(ConvContext& c, std::string source_name, const char* work_file)
        : ctx(c), name(std::move(source_name)), work_name(work_file) {}

    ConvContext& ctx;
    std::string name;  // as the messages show it (upper-cased)
    std::string work_name;
    plat::SourceFile source;  // its name as spelled on disk, as read
    plat::InStream src;
    plat::OpenWorkFile work;
    plat::FinishedWorkFile finished_work;
    // Set before begin(): the step takes the digests of its source and its
    // work file, which a set's journal records. end() reads what of the
    // source the conversion left unread, so that the digest covers the
    // whole file.
    bool digests = false;
    plat::ContentDigest source_digest;
    plat::ContentDigest work_digest;

    // Finds the source's name on disk, checks its header, opens it, creates
    // the work file (a dry run's, when ctx.dry_run), writes the version
    // 3.00 header and positions the source after its own header. On failure
    // everything is undone.
    Outcome begin();
    // Closes both streams and deletes the work file.
    void discard();
    // discard(), then the failure `report`, naming the source.
    Failure fail(const Message& report);
    // discard(), then the failure an operation inside the step returned.
    Outcome fail_with(Outcome failed);
    // Closes the source and ends the work file (flushed, given the source's
    // owner, mode and attributes, and with ctx.preserve_times its times,
    // synced, closed). A failed write is MSG_WRITE_FAILED; attributes or
    // times that cannot be given, MSG_REPLACE_FAILED.
    // With `sync_behind`, the sync may still run when it returns: the
    // replacement's settle() says how it ended (a member of a set, whose
    // other members are written meanwhile).
    Outcome end(bool sync_behind = false);
    // What the commit needs, once end() succeeded.
    CommitMember commit_member() {
        return CommitMember{name, source, std::move(finished_work), source_digest, work_digest};
    }

    // Has a second thread read the rest of the source ahead, unless the
    // stream's buffer holds the rest already (a thread would find nothing
    // to read). False when its buffers cannot be had.
    bool read_rest_ahead();
    // The step's own copy of `count` bytes from source to work file.
    Outcome copy(std::uint64_t count);
    // Copies a member's head, `head_size` bytes, into `head` and on to the
    // work file; it begins with the member's record count, which `count`
    // gets. A negative count with more bytes behind the head is damage
    // (record_count.h): MSG_BAD_CONTENT.
    Outcome copy_counted_head(std::uint8_t* head, std::size_t head_size, std::int16_t& count);
};

// Reads `n` bytes; false (and nothing more read) if the source ended first.
bool read_exact(plat::InStream& in, std::uint8_t* dst, std::size_t n);

// Copies `count` bytes in whole buffers. A source that ends first is
// MSG_BAD_CONTENT (naming `name`), a failed write MSG_WRITE_FAILED.
Outcome copy_bytes(plat::InStream& in, plat::OutStream& out, std::uint64_t count, const std::string& name);

}  // namespace qmconv
