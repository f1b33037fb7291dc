/*
 * Carries a conversion from the check of the source's header to the rename of its work file. A
 * Step goes through begin(), the copies and end(), in that order; commit_replacements then renames
 * the finished work files over their sources. Both streams, the names and the source's file
 * information live in the Step, and work_exists tells its clean-up whether there is a file to
 * remove. A failure is printed where it is found, and only CONV_FAILED travels up, so a caller
 * that receives it must not print again.
 */
#include "header.h"

#include <algorithm>

#include "set_journal.h"

// The trailing spaces count: 44 characters, 6 spaces and the terminating NUL make the 51 bytes of
// a header. The array is written whole, NUL included, at the start of each work file.
const char SIGNATURE_V300[] = "Orvalis Paperwork Desk QUILMERA Version 3.00      ";
const char SIGNATURE_V201[] = "Orvalis Paperwork Desk QUILMERA Version 2.01      ";
static_assert(sizeof(SIGNATURE_V300) == HEADER_SIZE && sizeof(SIGNATURE_V201) == HEADER_SIZE);

const char WORK_CFG[] = "QMCV_CFG.$$$";
const char WORK_IDX[] = "QMCV_IDX.$$$";
const char WORK_USF[] = "QMCV_USF.$$$";
const char WORK_GPI[] = "QMCV_GPI.$$$";

namespace {

// Folds ASCII letters only and independently of the locale: 'a' (0x61) becomes 'A' (0x41), while
// bytes from 0x80 up stay as they are.
std::uint8_t fold(std::uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 0x20) : c; }

}  // namespace

ConvStatus report_failure(ConvContext& ctx, const Message& msg, const std::string& name) {
    print_message(ctx.con, msg, name);
    print_message(ctx.con, MSG_ABORT);
    return CONV_FAILED;
}

// Letter case is ignored in the first 50 bytes, but the last must be exactly NUL.
bool header_matches(const std::uint8_t* header, const char* signature) {
    for (std::size_t i = 0; i < HEADER_SIZE - 1; ++i) {
        if (fold(header[i]) != fold(static_cast<std::uint8_t>(signature[i]))) return false;
    }
    return header[HEADER_SIZE - 1] == 0;
}

plat::StreamOpen open_data_file(ConvContext& ctx, plat::InStream& in, const std::string& disk_name,
                                std::size_t buffer_size, plat::FileInfo* info) {
    plat::FileInfo own;
    if (info == nullptr) info = &own;
    const plat::StreamOpen opened = in.open(ctx.fs, disk_name, buffer_size, info);
    // A name that opens but is no regular file, such as a directory or a device, is closed again
    // and reported like one that cannot be opened.
    if (opened != plat::StreamOpen::ok || info->is_regular) return opened;
    in.close();
    return plat::StreamOpen::open_failed;
}

bool resolve_name(ConvContext& ctx, const std::string& name, std::string& disk_name) {
    // On failure the caller is left with the name as it was asked for.
    disk_name = name;
    std::string found;
    switch (ctx.fs.resolve(WORK_DIR, name, found)) {
    case plat::Resolve::exact:
    case plat::Resolve::case_blind:
        disk_name = found;
        return true;
    default:
        return false;
    }
}

ConvStatus check_version_header(ConvContext& ctx, const std::string& name, std::string* disk_name) {
    plat::Buffer header;
    if (!header.obtain(HEADER_SIZE)) return report_failure(ctx, MSG_NO_MEMORY);
    std::string found;
    if (!resolve_name(ctx, name, found)) return report_failure(ctx, MSG_OPEN_FAILED, name);
    // Set before the content is judged, so it may be filled even when the check then fails.
    if (disk_name != nullptr) *disk_name = found;
    plat::InStream in;
    switch (open_data_file(ctx, in, found, HEADER_SIZE)) {
    case plat::StreamOpen::ok:
        break;
    case plat::StreamOpen::no_memory:
        return report_failure(ctx, MSG_NO_MEMORY);
    case plat::StreamOpen::open_failed:
        return report_failure(ctx, MSG_OPEN_FAILED, name);
    }
    // A byte 0xFF counts as the end of the file, as a short file and a read
    // error do.
    bool complete = read_exact(in, header.data(), HEADER_SIZE);
    in.close();
    if (!complete || std::find(header.data(), header.data() + HEADER_SIZE, 0xFF) != header.data() + HEADER_SIZE)
        return report_failure(ctx, MSG_BAD_CONTENT, name);
    if (header_matches(header.data(), SIGNATURE_V300)) return report_failure(ctx, MSG_ALREADY_V300);
    if (header_matches(header.data(), SIGNATURE_V201)) return CONV_OK;
    return report_failure(ctx, MSG_NOT_CONVERTIBLE, name);
}

bool read_exact(plat::InStream& in, std::uint8_t* dst, std::size_t n) { return in.read(dst, n) == n; }

// Copies straight from the input's buffer. With 100 bytes still to copy and 4096 available, it
// takes 100 and leaves the other 3996 unread for the next reader. An input that ends before the
// count is reached is bad content.
ConvStatus copy_bytes(ConvContext& ctx, plat::InStream& in, plat::OutStream& out, std::uint64_t count,
                      const std::string& name) {
    while (count > 0) {
        std::size_t avail = 0;
        const std::uint8_t* p = in.peek(avail);
        if (avail == 0) return report_failure(ctx, MSG_BAD_CONTENT, name);
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(avail, count));
        if (!out.write(p, take)) return report_failure(ctx, MSG_WRITE_FAILED);
        in.skip(take);
        count -= take;
    }
    return CONV_OK;
}

bool acquire_work_lock(ConvContext& ctx) {
    // Later steps of the same run stop here. Recovery must not run again for them, as the work
    // files may by now be their own set's.
    if (ctx.lock.held()) return true;
    if (!ctx.lock.acquire(ctx.fs, WORK_DIR)) return false;
    // The work files of a set whose commit was cut short hold its members'
    // new bytes: finish that set before any work file is made anew.
    if (finish_interrupted_set(ctx)) return true;
    // If the lock were kept, the next call would find it held and report success with the old set
    // still unfinished.
    ctx.lock.release();
    return false;
}

ConvStatus Step::begin() {
    if (conv_failed(check_version_header(ctx, name, &disk_name))) return CONV_FAILED;
    switch (open_data_file(ctx, src, disk_name, ctx.buffer_size, &source_info)) {
    case plat::StreamOpen::ok:
        break;
    case plat::StreamOpen::no_memory:
        return report_failure(ctx, MSG_NO_MEMORY);
    case plat::StreamOpen::open_failed:
        return report_failure(ctx, MSG_OPEN_FAILED, name);
    }
    if (!acquire_work_lock(ctx)) {
        src.close();
        return report_failure(ctx, MSG_WORKFILE_OPEN_FAILED);
    }
    switch (work.create(ctx.fs, work_name, ctx.buffer_size)) {
    case plat::StreamOpen::ok:
        break;
    case plat::StreamOpen::no_memory:
        src.close();
        return report_failure(ctx, MSG_NO_MEMORY);
    case plat::StreamOpen::open_failed:
        src.close();
        return report_failure(ctx, MSG_WORKFILE_OPEN_FAILED);
    }
    // From here on a failure must go through fail(), which removes the work file; the earlier ones
    // had only the source to close.
    work_exists = true;
    if (!work.write(reinterpret_cast<const std::uint8_t*>(SIGNATURE_V300), HEADER_SIZE))
        return fail(MSG_WRITE_FAILED);
    // The header check has shown the source holds 51 bytes; a seek that
    // fails all the same would make the header pass for the body.
    if (!src.seek_set(HEADER_SIZE)) return fail(MSG_BAD_CONTENT);
    return CONV_OK;
}

// May be called again: the cleared flag keeps a second call from removing a file of the same name
// made since.
void Step::discard() {
    src.close();
    work.abandon();
    if (work_exists) ctx.fs.remove(work_name);
    work_exists = false;
}

ConvStatus Step::fail(const Message& msg) {
    discard();
    return report_failure(ctx, msg, name);
}

// For failures that copy_bytes has already printed; fail() would print a second message.
ConvStatus Step::fail_quietly() {
    discard();
    return CONV_FAILED;
}

// The work file is given the mode the source had when begin() opened it. work_exists stays true,
// so a later discard() still removes the finished file.
ConvStatus Step::end() {
    src.close();
    if (!work.finish(source_info.mode)) return fail(MSG_WRITE_FAILED);
    return CONV_OK;
}

ConvStatus Step::copy(std::uint64_t count) {
    if (conv_failed(copy_bytes(ctx, src, work, count, name))) return fail_quietly();
    return CONV_OK;
}

ConvStatus Step::copy_counted_head(std::uint8_t* head, std::size_t head_size, std::int16_t& count) {
    if (!read_exact(src, head, head_size)) return fail(MSG_BAD_CONTENT);
    if (!work.write(head, head_size)) return fail(MSG_WRITE_FAILED);
    // The count is the head's first two bytes, low byte first, so a head needs at least two. 0x2C
    // 0x01 gives 300, and 0xFF 0xFF gives -1, which callers must expect.
    count = static_cast<std::int16_t>(head[0] | (head[1] << 8));
    return CONV_OK;
}

Replacement replacement_of(const Step& step) {
    return Replacement{step.work_name, step.disk_name, step.name, step.source_info};
}

void delete_work_file(ConvContext& ctx, const char* work_name) { ctx.fs.remove(work_name); }

ConvStatus commit_replacements(ConvContext& ctx, const std::vector<Replacement>& set) {
    auto delete_from = [&](std::size_t first) {
        for (std::size_t i = first; i < set.size(); ++i) ctx.fs.remove(set[i].work_name);
    };
    // A rename depends on the directory's permissions, not the replaced file's, so a read-only
    // source has to be refused here. All members are checked before the first rename, so a refusal
    // leaves every source as it was.
    for (const Replacement& r : set) {
        if (plat::is_read_only(r.source_info)) {
            delete_from(0);
            return report_failure(ctx, MSG_REPLACE_FAILED, r.name);
        }
    }
    // Several renames are not one atomic step: a journal of them lets the
    // next run finish the set if this one stops in between.
    const bool journal = set.size() > 1;
    if (journal) {
        std::vector<JournalEntry> entries;
        for (const Replacement& r : set) entries.emplace_back(r.work_name, r.disk_name);
        // The journal must be written before the first rename, since it is what a later run goes
        // by.
        const JournalWrite written = write_set_journal(ctx, entries);
        if (written != JournalWrite::ok) {
            delete_from(0);
            return report_failure(ctx, written == JournalWrite::no_memory       ? MSG_NO_MEMORY
                               : written == JournalWrite::create_failed ? MSG_WORKFILE_OPEN_FAILED
                                                                        : MSG_WRITE_FAILED);
        }
    }
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (!ctx.fs.rename(set[i].work_name, set[i].disk_name)) {
            // Members before i have been renamed and their work names are gone: a failure at i = 1
            // of three removes the work files of members 1 and 2.
            delete_from(i);
            if (journal) ctx.fs.remove(WORK_SET);
            return report_failure(ctx, MSG_REPLACE_FAILED, set[i].name);
        }
    }
    // The renames have taken effect; a failed directory sync cannot undo them.
    ctx.fs.sync_dir(WORK_DIR);
    // Its renames are done, so a journal left by a failed delete is harmless:
    // the next run finds none of its work files and removes it.
    if (journal) ctx.fs.remove(WORK_SET);
    return CONV_OK;
}
