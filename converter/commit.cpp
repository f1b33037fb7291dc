/*
 * Hands a set of finished work files to one platform commit and translates its result into a
 * catalogue message. The commit calls back into SetJournal, which describes the members from two
 * sources: names and identities from the commit, digests from the caller's set. Both are indexed
 * alike, so the set must keep its order and size until the commit returns.
 */
#include "commit.h"

#include <optional>

#include "names.h"
#include "set_journal.h"

namespace qmconv {

namespace {

// The set's journal (set_journal.h), written when the commit has made the
// backups, from the members it then holds.
class SetJournal final : public plat::CommitJournal {
public:
    SetJournal(ConvContext& ctx, const std::vector<CommitMember>& set, const plat::ReplacementCommit& commit)
        : ctx_(ctx), set_(set), commit_(commit) {}

    bool record() override {
        std::vector<JournalEntry> entries;
        // The work files were moved into the commit, so their names and identities are asked of
        // it; the digests still stand in the set.
        for (std::size_t i = 0; i < set_.size(); ++i)
            entries.push_back(JournalEntry{commit_.work(i).name(), commit_.source(i).name, commit_.work(i).identity(),
                                           commit_.source(i).info, set_[i].work_digest, set_[i].source_digest});
        written_ = write_set_journal(ctx_, entries, file_);
        return written_ == JournalWrite::ok;
    }
    void keep() override { file_.keep(); }
    void drop() override { file_.discard(); }

    // Why the journal could not be written, if it could not.
    std::optional<Failure> failure() const {
        // Still ok when record() was never called, so an empty result means that the journal is
        // not what failed.
        switch (written_) {
        case JournalWrite::ok:
            break;
        case JournalWrite::no_memory:
            return Failure(MSG_NO_MEMORY);
        case JournalWrite::create_failed:
            return Failure(MSG_WORKFILE_OPEN_FAILED);
        case JournalWrite::write_failed:
            return Failure(MSG_WRITE_FAILED);
        }
        return std::nullopt;
    }

private:
    ConvContext& ctx_;
    const std::vector<CommitMember>& set_;
    const plat::ReplacementCommit& commit_;
    JournalWrite written_ = JournalWrite::ok;
    plat::FinishedWorkFile file_;
};

}  // namespace

Outcome commit_replacements(ConvContext& ctx, std::vector<CommitMember>& set) {
    plat::CommitOptions options;
    options.dry_run = ctx.dry_run;
    options.backup = ctx.backup;
    options.backup_suffix = ctx.backup_suffix;
    plat::ReplacementCommit commit(ctx.fs, WORK_DIR, options);
    // Moves each work file out of its member but leaves the name and digests, which the journal
    // and the messages below still read. Adding in set order makes member i of the commit entry i
    // of the set.
    for (CommitMember& m : set) commit.add(m.source, std::move(m.work));
    SetJournal journal(ctx, set, commit);
    const plat::Commit result = commit.commit(&journal);
    const std::size_t at = commit.failed_member();
    switch (result) {
    case plat::Commit::ok:
        return Outcome::success();
    case plat::Commit::write_failed:
        // The commit reports a failed journal and a failed write of its own alike; the journal's
        // failure, if it has one, is the more exact, for instance MSG_NO_MEMORY.
        if (std::optional<Failure> unwritten = journal.failure()) return *unwritten;
        return Failure(MSG_WRITE_FAILED);
    case plat::Commit::replace_refused:
        return Failure(MSG_REPLACE_FAILED, set[at].name);
    case plat::Commit::backup_taken:
        return Failure(MSG_REPLACE_FAILED, set[at].name, commit.backup_name(at), " exists");
    case plat::Commit::edit_kept:
        // An edit saved during the exchange is not ours to remove: it stays
        // under the work name, which the message names.
        return Failure(MSG_EDIT_KEPT, commit.work(at).name());
    }
    return Failure(MSG_REPLACE_FAILED, set[at].name);
}

}  // namespace qmconv
