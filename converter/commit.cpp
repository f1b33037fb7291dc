#include "commit.h"

#include "names.h"
#include "set_journal.h"

namespace qmconv {

namespace {

// A member whose backup's name something else has: the catalogue's
// refusal, and the name in the way.
Failure backup_in_the_way(const CommitMember& r, const plat::Backup& backup) {
    return Failure(MSG_REPLACE_FAILED, r.name, backup.name(), " exists");
}

// The backup of each member, made before the journal, so that a journal
// found by the next run always has the backups beside it. A member whose
// backup cannot be made is MSG_REPLACE_FAILED, a copy that cannot be
// written MSG_WRITE_FAILED; the backups made go again.
Outcome make_backups(ConvContext& ctx, const std::vector<CommitMember>& set, std::vector<plat::Backup>& backups) {
    for (std::size_t i = 0; i < set.size(); ++i) {
        switch (backups[i].make(ctx.fs, set[i].source)) {
        case plat::Backup::Made::ok:
            break;
        case plat::Backup::Made::write_failed:
            return Failure(MSG_WRITE_FAILED);
        case plat::Backup::Made::name_taken:
            return backup_in_the_way(set[i], backups[i]);
        case plat::Backup::Made::failed:
            return Failure(MSG_REPLACE_FAILED, set[i].name);
        }
    }
    return Outcome::success();
}

}  // namespace

Outcome commit_replacements(ConvContext& ctx, std::vector<CommitMember>& set) {
    // On every failure return below, the members' work files go with `set`,
    // and the backups made with `backups`. A member that may not be
    // replaced, or that changed since it was read, or whose backup's name
    // is taken, stops the set before its first rename, not half way. Each
    // is checked again right before its own rename.
    std::vector<plat::Backup> backups(set.size());
    for (std::size_t i = 0; i < set.size(); ++i) {
        const CommitMember& r = set[i];
        if (ctx.backup) {
            switch (backups[i].prepare(ctx.fs, r.source, ctx.backup_suffix)) {
            case plat::Backup::Made::ok:
                break;
            case plat::Backup::Made::name_taken:
                return backup_in_the_way(r, backups[i]);
            case plat::Backup::Made::failed:
            case plat::Backup::Made::write_failed:
                return Failure(MSG_REPLACE_FAILED, r.name);
            }
        }
        if (!plat::may_replace(ctx.fs, r.source, &backups[i]) || !plat::still_as_read(ctx.fs, r.source, &backups[i]))
            return Failure(MSG_REPLACE_FAILED, r.name);
    }
    // A dry run stops here: what follows can fail only as the disk fails.
    if (ctx.dry_run) return Outcome::success();
    if (ctx.backup) {
        if (Outcome failed = make_backups(ctx, set, backups)) return failed;
        // On the disk before the journal and the renames: whenever the
        // machine stops, a member replaced has its backup.
        if (!ctx.fs.sync_dir(WORK_DIR)) return Failure(MSG_WRITE_FAILED);
    }
    // Several renames are not one atomic step: a journal of them lets the
    // next run finish the set if this one stops in between.
    plat::FinishedWorkFile journal;
    if (set.size() > 1) {
        std::vector<JournalEntry> entries;
        for (const CommitMember& r : set)
            entries.push_back(JournalEntry{r.work.name(), r.source.name, r.work.identity(), r.source.info,
                                           r.work_digest, r.source_digest});
        switch (write_set_journal(ctx, entries, journal)) {
        case JournalWrite::ok:
            break;
        case JournalWrite::no_memory:
            return Failure(MSG_NO_MEMORY);
        case JournalWrite::create_failed:
            return Failure(MSG_WORKFILE_OPEN_FAILED);
        case JournalWrite::write_failed:
            return Failure(MSG_WRITE_FAILED);
        }
    }
    for (std::size_t i = 0; i < set.size(); ++i) {
        const plat::Replace replaced = set[i].work.replace(set[i].source, &backups[i]);
        if (replaced == plat::Replace::ok) continue;
        if (i > 0 || replaced == plat::Replace::replaced_unchecked) {
            // Part of the set is new already: leave the journal, the
            // members not yet renamed and every backup for the next run to
            // finish.
            journal.keep();
            for (std::size_t j = i; j < set.size(); ++j) set[j].work.keep();
            for (plat::Backup& b : backups) b.keep();
            ctx.fs.sync_dir(WORK_DIR);
        }
        // An edit saved during the exchange is not ours to remove: it stays
        // under the work name, which the message names.
        if (replaced == plat::Replace::edit_kept) return Failure(MSG_EDIT_KEPT, set[i].work.name());
        return Failure(MSG_REPLACE_FAILED, set[i].name);
    }
    for (plat::Backup& b : backups) b.keep();
    // The renames have taken effect; a failed directory sync cannot undo them.
    // Once they are durable the journal may go; one left by a failed delete
    // is harmless: the next run finds its renames done and removes it.
    // The old files the exchanges swapped out go first, so that a journal
    // still found finds its work names empty.
    if (!ctx.fs.sync_dir(WORK_DIR)) {
        // Not known to be durable: a set's old files stay with its journal,
        // which the next run finds finished. A single file's old file may
        // go: whichever of the two changes a power loss keeps, the name
        // holds its old or its new bytes.
        journal.keep();
        if (set.size() > 1) {
            for (CommitMember& r : set) r.work.keep();
        }
        return Outcome::success();
    }
    for (CommitMember& r : set) r.work.discard();
    journal.discard();
    return Outcome::success();
}

}  // namespace qmconv
