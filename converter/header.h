// The version header check, and the conventions every conversion step
// follows: its work file, its clean-up after a failure, and the commit.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "context.h"
#include "conv_status.h"
#include "messages.h"

constexpr std::size_t HEADER_SIZE = 51;
extern const char SIGNATURE_V300[];
extern const char SIGNATURE_V201[];

// The names of the work files.
extern const char WORK_CFG[];
extern const char WORK_IDX[];
extern const char WORK_USF[];
extern const char WORK_GPI[];

// Prints a failure report (with `name` where it takes one), then
// MSG_ABORT; returns CONV_FAILED.
ConvStatus report_failure(ConvContext& ctx, const Message& msg, const std::string& name = {});

// True when the 51 bytes are `signature` (letters in any case) and a NUL.
bool header_matches(const std::uint8_t* header, const char* signature);

// Opens a file the converter reads. Only a regular file counts as opened:
// a directory, say, cannot be opened as a data file.
plat::StreamOpen open_data_file(ConvContext& ctx, plat::InStream& in, const std::string& disk_name,
                                std::size_t buffer_size, plat::FileInfo* info = nullptr);

// Finds `name` in the current directory ignoring ASCII case. False when no
// entry or several match; `disk_name` then holds `name` unchanged.
bool resolve_name(ConvContext& ctx, const std::string& name, std::string& disk_name);

// CONV_OK when the named file begins with the version 2.01 header; otherwise
// prints why not (ending in MSG_ABORT) and returns CONV_FAILED.
// When `disk_name` is given it receives the name as spelled on disk, so a
// step opens the same entry without looking it up again.
ConvStatus check_version_header(ConvContext& ctx, const std::string& name, std::string* disk_name = nullptr);

// Takes the lock on the work files' directory, if not held yet, and
// finishes a set that a stopped run left half replaced. False if either
// fails; the lock is then not held.
bool acquire_work_lock(ConvContext& ctx);

// The lock for one whole conversion: taken at its start, so that a set a
// stopped run left half replaced is finished first, and released at its end.
struct WorkLock {
    explicit WorkLock(ConvContext& c) : ctx(c), held(acquire_work_lock(c)) {}
    ~WorkLock() { ctx.lock.release(); }
    WorkLock(const WorkLock&) = delete;
    WorkLock& operator=(const WorkLock&) = delete;

    ConvContext& ctx;
    const bool held;
};

// One conversion step's files: a source and the work file it becomes.
struct Step {
    Step(ConvContext& c, std::string source_name, const char* work_file)
        : ctx(c), name(std::move(source_name)), work_name(work_file) {}

    ConvContext& ctx;
    std::string name;       // as the messages show it (upper-cased)
    std::string disk_name;  // as it is spelled on disk
    std::string work_name;
    plat::FileInfo source_info;
    plat::InStream src;
    plat::OutStream work;
    bool work_exists = false;

    // Checks the header, opens the source, creates the work file (taking the
    // directory lock first), writes the version 3.00 header and positions
    // the source after its own header. On failure everything is undone and
    // the report printed.
    ConvStatus begin();
    // Closes both streams and deletes the work file.
    void discard();
    // discard(), then prints `report` (with the source name) and MSG_ABORT.
    ConvStatus fail(const Message& report);
    // For failures reported by an operation inside the step.
    ConvStatus fail_quietly();
    // Closes the source and ends the work file (flushed, given the source's
    // permission bits, synced, closed); a failure there is a failed write.
    ConvStatus end();

    // The step's own copy of `count` bytes from source to work file,
    // reporting a short source or a failed write itself.
    ConvStatus copy(std::uint64_t count);
    // Copies `head_size` bytes into `head` and on to the work file; they
    // begin with a record count, a signed 16-bit word, which `count` gets.
    ConvStatus copy_counted_head(std::uint8_t* head, std::size_t head_size, std::int16_t& count);
};

// Reads `n` bytes; false (and nothing more read) if the source ended first.
bool read_exact(plat::InStream& in, std::uint8_t* dst, std::size_t n);

// Copies `count` bytes in whole buffers. Prints MSG_BAD_CONTENT (with
// `name`) or MSG_WRITE_FAILED, then MSG_ABORT, on failure.
ConvStatus copy_bytes(ConvContext& ctx, plat::InStream& in, plat::OutStream& out, std::uint64_t count,
                      const std::string& name);

// One finished work file waiting to replace its source.
struct Replacement {
    std::string work_name;
    std::string disk_name;
    std::string name;
    plat::FileInfo source_info;
};

Replacement replacement_of(const Step& step);

// Replaces each source by its work file, in order, each by one atomic
// rename. Checks first that every source may be replaced (its owner-write
// bit is set); otherwise replaces none. On failure prints
// MSG_REPLACE_FAILED with the name and MSG_ABORT and deletes the work files
// not yet renamed.
ConvStatus commit_replacements(ConvContext& ctx, const std::vector<Replacement>& set);

// Deletes a work file left by a step that succeeded when a later one failed.
void delete_work_file(ConvContext& ctx, const char* work_name);
