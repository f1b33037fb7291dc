#include "recovery.h"

#include <cerrno>

#include "names.h"
#include "platform/byte_stream.h"
#include "set_journal.h"

namespace qmconv {

namespace {

constexpr std::size_t JOURNAL_LIMIT = 64 * 1024;  // three names of a directory fit many times over

bool read_journal(ConvContext& ctx, plat::FileInfo& info, std::string& bytes) {
    plat::InStream in;
    if (in.open(ctx.fs, WORK_SET, 4096, &info) != plat::StreamOpen::ok) return false;
    bytes.clear();
    std::uint8_t chunk[1024];
    for (;;) {
        std::size_t n = in.read(chunk, sizeof chunk);
        bytes.append(reinterpret_cast<const char*>(chunk), n);
        if (in.failed()) return false;
        if (n < sizeof chunk || bytes.size() > JOURNAL_LIMIT) return true;
    }
}

// The journal found once the lock is taken, and what to do with it.
enum class Found { none, ours, not_ours, unreadable };

Found look_for_journal(ConvContext& ctx, std::string& bytes) {
    plat::FileInfo named;
    if (!ctx.fs.stat(WORK_SET, named)) return ctx.fs.last_error() == ENOENT ? Found::none : Found::unreadable;
    const std::uint32_t me = ctx.fs.effective_user();
    auto ours = [&](const plat::FileInfo& i) { return i.is_regular && i.nlink == 1 && i.uid == me; };
    // Never opened unless it is a plain file of ours: a FIFO is not waited
    // on, and another user's file is no instruction.
    if (!ours(named)) return Found::not_ours;
    plat::FileInfo opened;
    if (!read_journal(ctx, opened, bytes)) return Found::unreadable;
    // The name may have been swapped in between; the descriptor decides.
    if (!ours(opened) || !plat::same_file(opened, named)) return Found::not_ours;
    return Found::ours;
}

enum class Member { pending, renamed, stale, unreadable };

Member check_member(ConvContext& ctx, const JournalEntry& e) {
    plat::FileInfo work;
    plat::FileInfo target;
    if (ctx.fs.stat(e.work, work)) {
        if (!work.is_regular || !plat::same_file(work, e.work_identity)) return Member::stale;
        if (!ctx.fs.stat(e.target, target)) return ctx.fs.last_error() == ENOENT ? Member::stale : Member::unreadable;
        return plat::same_contents(target, e.source_identity) ? Member::pending : Member::stale;
    }
    if (ctx.fs.last_error() != ENOENT) return Member::unreadable;
    // Renamed already: the target is the work file itself.
    if (!ctx.fs.stat(e.target, target)) return ctx.fs.last_error() == ENOENT ? Member::stale : Member::unreadable;
    return target.is_regular && plat::same_file(target, e.work_identity) ? Member::renamed : Member::stale;
}

// Removes a journal that does not prove itself, and those of its work
// files that are still the ones it recorded.
Recovery drop_stale(ConvContext& ctx, const std::vector<JournalEntry>& entries) {
    for (const JournalEntry& e : entries) {
        plat::FileInfo work;
        if (is_set_work_name(e.work) && ctx.fs.stat(e.work, work) && plat::same_file(work, e.work_identity))
            ctx.fs.remove(e.work);
    }
    if (ctx.fs.remove(WORK_SET) || ctx.fs.last_error() == ENOENT) return {Recovered::dropped_stale, {}};
    return {Recovered::failed, {}};
}

}  // namespace

Recovery recover_interrupted_set(ConvContext& ctx, const DirectoryTurn& turn) {
    // Without the turn, a journal is another run's to carry out.
    if (!turn.held()) return {Recovered::failed, {}};
    std::string bytes;
    switch (look_for_journal(ctx, bytes)) {
    case Found::none:
        return {Recovered::nothing, {}};
    case Found::not_ours:
        return {Recovered::left_alone, {}};
    case Found::unreadable:
        return {Recovered::failed, {}};
    case Found::ours:
        break;
    }
    std::vector<JournalEntry> entries;
    // A journal that is not whole was being written when its run stopped,
    // before any rename: there is nothing to finish.
    if (!decode_set_journal(bytes, entries) || !is_one_set(entries)) return drop_stale(ctx, entries);
    bool any_pending = false;
    for (const JournalEntry& e : entries) {
        switch (check_member(ctx, e)) {
        case Member::pending:
            any_pending = true;
            break;
        case Member::renamed:
            break;
        case Member::stale:
            return drop_stale(ctx, entries);
        case Member::unreadable:
            return {Recovered::failed, {}};
        }
    }
    if (any_pending) {
        for (const JournalEntry& e : entries) {
            plat::FileInfo work;
            if (!ctx.fs.stat(e.work, work)) continue;  // renamed before the run stopped
            if (!ctx.fs.rename(e.work, e.target)) return {Recovered::failed, {}};
        }
        if (!ctx.fs.sync_dir(WORK_DIR)) return {Recovered::failed, {}};
    }
    // Finished now, or by the stopped run before it could remove the journal.
    // A journal left in place would be replayed over later runs' work
    // files; one whose delete fails is found finished next time.
    ctx.fs.remove(WORK_SET);
    return {Recovered::finished_set, entries[0].target};
}

}  // namespace qmconv
