#include "recovery.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "names.h"
#include "platform/byte_stream.h"
#include "platform/work_file.h"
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

// A plain file of the caller's: the only kind a journal may prove.
bool ours(ConvContext& ctx, const plat::FileInfo& i) {
    return i.is_regular && i.nlink == 1 && i.uid == ctx.fs.effective_user();
}

// The journal found once the lock is taken.
enum class Found { none, ours, not_ours, unreadable };

Found look_for_journal(ConvContext& ctx, std::string& bytes) {
    plat::FileInfo named;
    if (!ctx.fs.stat(WORK_SET, named)) return ctx.fs.last_error() == ENOENT ? Found::none : Found::unreadable;
    // Never opened unless it is a plain file of ours: a FIFO is not waited
    // on, and another user's file is no instruction.
    if (!ours(ctx, named)) return Found::not_ours;
    plat::FileInfo opened;
    if (!read_journal(ctx, opened, bytes)) return Found::unreadable;
    // The name may have been swapped in between; the descriptor decides.
    if (!ours(ctx, opened) || !plat::same_file(opened, named)) return Found::not_ours;
    return Found::ours;
}

enum class Work { absent, as_recorded, old_file, other };
enum class Target { old_file, new_file, other };
enum class Member { pending, done, lost, changed };

// One member as the directory holds it now.
struct Look {
    Member member = Member::changed;
    Work work = Work::other;
    plat::FileInfo work_now;
    plat::FileInfo target_now;
};

// The suffixes a stopped run's backups may have: this run's, and the
// default. The journal does not record the suffix; a backup under another
// is not found, so its set is kept as it is (a refusal, never a loss) until
// a run with that suffix finishes it.
std::vector<std::string> backup_suffixes(const ConvContext& ctx) {
    std::vector<std::string> suffixes{ctx.backup_suffix};
    if (ctx.backup_suffix != plat::DEFAULT_BACKUP_SUFFIX) suffixes.emplace_back(plat::DEFAULT_BACKUP_SUFFIX);
    return suffixes;
}

// The other link of the old file `old` under a work name: the backup the
// stopped run made of `target` (backup_name(), work_file.h).
bool linked_as_backup(ConvContext& ctx, const std::string& target, const plat::FileInfo& old) {
    if (old.nlink != 2) return false;
    for (const std::string& suffix : backup_suffixes(ctx)) {
        plat::FileInfo backup;
        if (ctx.fs.stat(plat::backup_name(target, suffix), backup) && plat::same_file(backup, old)) return true;
    }
    return false;
}

// What a name holds by its bytes: the work file as the journal recorded
// it, the source as read, both (when the two are alike) or neither.
struct Holds {
    bool work_bytes = false;
    bool source_bytes = false;
};

// Reads the regular file under `name` (`now` as it was found) whole, for
// its digest; false when it could not be examined: a read that failed, or
// a file that is no longer the one found. A size other than both recorded
// ones needs no read: the size is part of the contents. A file the caller
// may not read (another user's) proves nothing: neither.
bool holds(ConvContext& ctx, const std::string& name, const plat::FileInfo& now, const JournalEntry& e, Holds& held) {
    held = {};
    const bool may_be_work = now.size == e.work_identity.size;
    const bool may_be_source = now.size == e.source_identity.size;
    if (!now.is_regular || (!may_be_work && !may_be_source)) return true;
    plat::InStream in;
    plat::FileInfo opened;
    const plat::StreamOpen result = in.open(ctx.fs, name, ctx.buffer_size, &opened);
    if (result != plat::StreamOpen::ok) {
        const int error = ctx.fs.last_error();
        return result == plat::StreamOpen::open_failed && (error == EACCES || error == EPERM);
    }
    if (!plat::same_file(opened, now)) return false;
    in.digest_from_start();
    (void)in.read_ahead();  // without its buffers, the reads stay on this thread
    plat::ContentDigest digest;
    if (!in.finish_digest(digest)) return false;
    held = {may_be_work && digest == e.work_digest, may_be_source && digest == e.source_digest};
    return true;
}

// False when a name could not be examined. Every judgement is by content:
// identities tell nothing once a remount has renumbered the inodes.
bool look_at(ConvContext& ctx, const JournalEntry& e, Look& look) {
    Work work = Work::absent;
    if (ctx.fs.stat(e.work, look.work_now)) {
        Holds held;
        if (!holds(ctx, e.work, look.work_now, e, held)) return false;
        if (held.work_bytes && ours(ctx, look.work_now))
            work = Work::as_recorded;
        else if (held.source_bytes && (look.work_now.nlink == 1 || linked_as_backup(ctx, e.target, look.work_now)))
            work = Work::old_file;  // swapped out by an exchange that took effect
        else
            work = Work::other;
    } else if (ctx.fs.last_error() != ENOENT) {
        return false;
    }
    Target target = Target::other;
    if (ctx.fs.stat(e.target, look.target_now)) {
        Holds held;
        if (!holds(ctx, e.target, look.target_now, e, held)) return false;
        if (held.source_bytes)
            target = Target::old_file;
        else if (held.work_bytes)
            target = Target::new_file;
    } else if (ctx.fs.last_error() != ENOENT) {
        return false;
    }
    look.work = work;
    if (target == Target::new_file)
        look.member = Member::done;
    else if (target == Target::old_file)
        look.member = work == Work::as_recorded ? Member::pending : Member::lost;
    else
        look.member = Member::changed;
    return true;
}

Recovery kept(const JournalEntry& e) {
    return {Recovered::kept, {}, Failure(MSG_REPLACE_FAILED, upper_case_name(e.target))};
}

// Nothing was replaced: our work files as recorded go, then the journal.
// Only looked at by a dry run.
Recovery drop_stale(ConvContext& ctx, const std::vector<JournalEntry>& entries, const std::vector<Look>& looks) {
    if (ctx.dry_run) return {Recovered::dropped_stale, {}, {}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (looks[i].work == Work::as_recorded && !ctx.fs.remove(entries[i].work)) return {Recovered::failed, {}, {}};
    }
    if (ctx.fs.remove(WORK_SET) || ctx.fs.last_error() == ENOENT) return {Recovered::dropped_stale, {}, {}};
    return {Recovered::failed, {}, {}};
}

// Every member pending or done: the pending ones replace their old files,
// checked as the run that stopped checked them; the old files left under
// the work names go; then the journal. A run with backups made them all
// before its journal: a pending member's backup is a link of it, which
// counts as no other link, and stays. A dry run only checks.
Recovery finish(ConvContext& ctx, const std::vector<JournalEntry>& entries, std::vector<Look>& looks) {
    std::vector<plat::Backup> backups(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (looks[i].member != Member::pending) continue;
        const plat::SourceFile target{entries[i].target, looks[i].target_now, {}};
        if (looks[i].target_now.nlink == 2) {
            for (const std::string& suffix : backup_suffixes(ctx)) {
                if (backups[i].adopt_link(ctx.fs, target, suffix)) break;
            }
        }
        if (!plat::may_replace(ctx.fs, target, &backups[i])) return kept(entries[i]);
    }
    if (ctx.dry_run) return {Recovered::finished_set, entries[0].target, {}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (looks[i].member != Member::pending) continue;
        const plat::SourceFile target{entries[i].target, looks[i].target_now, {}};
        plat::FinishedWorkFile work(ctx.fs, entries[i].work, looks[i].work_now);
        if (work.replace(target, &backups[i]) != plat::Replace::ok) {
            // Not replaced: the work file stays for the journal.
            work.keep();
            ctx.fs.sync_dir(WORK_DIR);
            return kept(entries[i]);
        }
        // What an exchange swapped out stays until the directory is synced.
        if (work.holds_old_file()) looks[i].work = Work::old_file;
        work.keep();
    }
    if (!ctx.fs.sync_dir(WORK_DIR)) return {Recovered::failed, {}, {}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (looks[i].work == Work::old_file) ctx.fs.remove(entries[i].work);
    }
    // A journal whose delete fails is found finished next time.
    ctx.fs.remove(WORK_SET);
    return {Recovered::finished_set, entries[0].target, {}};
}

// Work files that an earlier run of ours left where no journal names them:
// one killed outright, or stopped between the exchange that replaced its
// source and the remove of the old file it swapped out, which has a second
// link when that is its backup (removing one name of several loses
// nothing). Ours by owner, plain files; with the turn held no run of ours
// is writing them. What another user left stays.
void remove_own_leftovers(ConvContext& ctx, bool set_names_too) {
    for (const char* name : {WORK_CFG, WORK_IDX, WORK_USF, WORK_GPI}) {
        if (!set_names_too && is_set_work_name(name)) continue;
        plat::FileInfo info;
        if (ctx.fs.stat(name, info) && info.is_regular && info.uid == ctx.fs.effective_user()) ctx.fs.remove(name);
    }
}

Recovery look_and_act(ConvContext& ctx) {
    std::string bytes;
    switch (look_for_journal(ctx, bytes)) {
    case Found::none:
        return {Recovered::nothing, {}, {}};
    case Found::not_ours:
        return {Recovered::left_alone, {}, {}};
    case Found::unreadable:
        return {Recovered::failed, {}, {}};
    case Found::ours:
        break;
    }
    std::vector<JournalEntry> entries;
    // A journal that is not whole was being written when its run stopped,
    // before any rename: nothing was replaced, and it proves nothing.
    if (!decode_set_journal(bytes, entries) || !is_one_set(entries)) return drop_stale(ctx, {}, {});
    // A journal of an earlier form records no digests: its identities may
    // have been renumbered by a remount since, so it proves nothing of
    // what the names hold. Everything is kept.
    if (!entries[0].digests) return kept(entries[0]);
    std::vector<Look> looks(entries.size());
    bool any_done = false;
    bool any_lost = false;
    const JournalEntry* blocking = nullptr;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!look_at(ctx, entries[i], looks[i])) return {Recovered::failed, {}, {}};
        switch (looks[i].member) {
        case Member::pending:
            break;
        case Member::done:
            any_done = true;
            break;
        case Member::lost:
            any_lost = true;
            if (blocking == nullptr) blocking = &entries[i];
            break;
        case Member::changed:
            if (blocking == nullptr) blocking = &entries[i];
            break;
        }
    }
    if (blocking == nullptr) return finish(ctx, entries, looks);
    const bool only_pending_or_lost =
        any_lost && !any_done && std::all_of(looks.begin(), looks.end(), [](const Look& l) {
            return l.member == Member::pending || l.member == Member::lost;
        });
    if (only_pending_or_lost) return drop_stale(ctx, entries, looks);
    return kept(*blocking);
}

}  // namespace

Recovery recover_interrupted_set(ConvContext& ctx, const DirectoryTurn& turn) {
    // Without the turn, a journal is another run's to carry out.
    if (!turn.held()) return {Recovered::failed, {}, {}};
    const Recovery recovery = look_and_act(ctx);
    // While a journal still names the set's work files, they are its.
    if (!ctx.dry_run) remove_own_leftovers(ctx, !set_work_names_free(recovery).failed());
    return recovery;
}

TurnTaken take_turn_and_recover(ConvContext& ctx, DirectoryTurn& turn) {
    if (Outcome failed = turn.take(ctx)) return {failed, {}};
    Recovery recovery = recover_interrupted_set(ctx, turn);
    if (recovery.what == Recovered::failed) return {Failure(MSG_WORKFILE_OPEN_FAILED), recovery};
    return {Outcome::success(), recovery};
}

Outcome set_work_names_free(const Recovery& recovery) {
    switch (recovery.what) {
    case Recovered::nothing:
    case Recovered::finished_set:
    case Recovered::dropped_stale:
        return Outcome::success();
    case Recovered::kept:
        return *recovery.refusal;
    case Recovered::left_alone:
    case Recovered::failed:
        break;
    }
    return Failure(MSG_WORKFILE_OPEN_FAILED);
}

}  // namespace qmconv
