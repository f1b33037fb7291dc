#include "platform/work_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/helper_thread.h"
#include "platform/signal_cleanup.h"

namespace plat {

namespace {

std::uint64_t links_of(const Backup* backup) { return 1 + (backup != nullptr && backup->is_link() ? 1 : 0); }

// The backup's name holds the file `info` describes.
bool backup_holds(FileServices& fs, const Backup* backup, const FileInfo& info) {
    if (backup == nullptr || !backup->is_link()) return true;
    FileInfo linked;
    return fs.stat(backup->name(), linked) && same_file(linked, info);
}

}  // namespace

bool may_replace(FileServices& fs, const SourceFile& source, const Backup* backup) {
    return !is_read_only(source.info) && source.info.nlink == links_of(backup) &&
           backup_holds(fs, backup, source.info) && fs.may_write(source.name);
}

FinishedWorkFile::FinishedWorkFile(FileServices& fs, std::string name, const FileInfo& identity, int handle)
    : fs_(&fs),
      name_(std::move(name)),
      identity_(identity),
      handle_(handle),
      synced_(std::make_shared<std::atomic<bool>>(false)) {
    const auto sync = [services = fs_, handle, synced = synced_] { synced->store(services->sync(handle)); };
    try {
        syncing_ = start_helper_thread(sync);
    } catch (const std::system_error&) {
        sync();
    } catch (const std::bad_alloc&) {  // the thread's state could not be allocated
        sync();
    }
}

FinishedWorkFile& FinishedWorkFile::operator=(FinishedWorkFile&& other) noexcept {
    if (this != &other) {
        discard();
        fs_ = std::exchange(other.fs_, nullptr);
        name_ = std::move(other.name_);
        identity_ = other.identity_;
        replaced_ = std::exchange(other.replaced_, false);
        handle_ = std::exchange(other.handle_, -1);
        synced_ = std::move(other.synced_);
        syncing_ = std::move(other.syncing_);
    }
    return *this;
}

bool FinishedWorkFile::end_sync() {
    if (syncing_.joinable()) syncing_.join();
    if (handle_ < 0) return true;
    const bool synced = synced_ && synced_->load();
    const bool closed = fs_ != nullptr && fs_->close(handle_);
    handle_ = -1;
    synced_.reset();
    return synced && closed;
}

bool FinishedWorkFile::settle() { return end_sync(); }

bool still_as_read(FileServices& fs, const SourceFile& source, const Backup* backup) {
    FileInfo as_read = source.info;
    if (backup != nullptr && backup->source_ctime_ns() != 0) as_read.ctime_ns = backup->source_ctime_ns();
    FileInfo now;
    // A link made meanwhile would keep the old bytes under its other name.
    return fs.stat(source.name, now) && same_contents(now, as_read) && now.nlink == links_of(backup) &&
           backup_holds(fs, backup, now);
}

std::string backup_name(const std::string& name, std::string_view suffix) { return name + std::string(suffix); }

std::string backup_work_name(const std::string& backup) { return backup + ".$$$"; }

Backup& Backup::operator=(Backup&& other) noexcept {
    if (this != &other) {
        drop();
        fs_ = std::exchange(other.fs_, nullptr);
        name_ = std::exchange(other.name_, {});
        linked_ = std::exchange(other.linked_, false);
        to_make_ = std::exchange(other.to_make_, false);
        found_ = std::exchange(other.found_, false);
        source_ctime_ns_ = std::exchange(other.source_ctime_ns_, 0);
    }
    return *this;
}

namespace {

// Errors by which a file system says it has no hard links.
bool links_unsupported(int error) { return error == EPERM || error == EOPNOTSUPP || error == EMLINK; }

// Whether `name` holds the bytes of `source` as it was read: the source
// must still be that file. False when either cannot be read through.
bool holds_bytes_of(FileServices& fs, const std::string& name, const SourceFile& source) {
    InStream a;
    InStream b;
    FileInfo opened;
    if (a.open(fs, source.name, DEFAULT_STREAM_BUFFER, &opened) != StreamOpen::ok ||
        !same_contents(opened, source.info) || b.open(fs, name, DEFAULT_STREAM_BUFFER) != StreamOpen::ok)
        return false;
    for (;;) {
        std::size_t na = 0;
        std::size_t nb = 0;
        const std::uint8_t* pa = a.peek(na);
        const std::uint8_t* pb = b.peek(nb);
        const std::size_t n = std::min(na, nb);
        if (n == 0) return na == 0 && nb == 0 && !a.failed() && !b.failed();
        if (std::memcmp(pa, pb, n) != 0) return false;
        a.skip(n);
        b.skip(n);
    }
}

}  // namespace

Backup::Made Backup::prepare(FileServices& fs, const SourceFile& source, std::string_view suffix) {
    drop();
    name_ = backup_name(source.name, suffix);
    FileInfo there;
    if (!fs.stat(name_, there)) {
        if (fs.last_error() != ENOENT) return Made::failed;
        to_make_ = true;
        return Made::ok;
    }
    if (there.is_regular && source.info.nlink == 2 && same_contents(there, source.info)) {
        linked_ = found_ = true;
        return Made::ok;
    }
    // A copy a stopped run made is whole once it has the name: it has the
    // source's bytes, or it is not ours to take.
    if (there.is_regular && source.info.nlink == 1 && there.nlink == 1 && there.uid == fs.effective_user() &&
        there.size == source.info.size && holds_bytes_of(fs, name_, source)) {
        found_ = true;
        return Made::ok;
    }
    return Made::name_taken;
}

Backup::Made Backup::make(FileServices& fs, const SourceFile& source) {
    if (!to_make_) return found_ ? Made::ok : Made::failed;
    to_make_ = false;
    // The link sets the source's change time, which then tells nothing of
    // an edit made before it: the source is looked at once more first.
    if (!still_as_read(fs, source)) return Made::failed;
    if (!fs.hard_link(source.name, name_)) {
        if (fs.last_error() == EEXIST) return Made::name_taken;
        if (!links_unsupported(fs.last_error())) return Made::failed;
        return copy(fs, source);
    }
    fs_ = &fs;
    linked_ = true;
    // The source's name held the file read when it was linked; else the
    // link goes again. The link has set the file's change time: from now
    // on the source is as read with that one.
    FileInfo linked;
    if (!fs.stat(name_, linked) || !same_contents_but_ctime(linked, source.info)) {
        drop();
        return Made::failed;
    }
    source_ctime_ns_ = linked.ctime_ns;
    return Made::ok;
}

Backup::Made Backup::copy(FileServices& fs, const SourceFile& source) {
    InStream in;
    FileInfo opened;
    if (in.open(fs, source.name, DEFAULT_STREAM_BUFFER, &opened) != StreamOpen::ok ||
        !same_contents(opened, source.info))
        return Made::failed;
    // Written under a work name of its own, so that a run stopped half way
    // leaves no part of a copy under the backup's name; the next run's
    // copy removes what it left there first.
    OpenWorkFile out;
    if (out.create(fs, backup_work_name(name_), DEFAULT_STREAM_BUFFER) != StreamOpen::ok) return Made::failed;
    for (;;) {
        std::size_t n = 0;
        const std::uint8_t* p = in.peek(n);
        if (n == 0) break;
        if (!out.out().write(p, n)) return Made::write_failed;
        in.skip(n);
    }
    if (in.failed()) return Made::failed;
    FinishedWorkFile done;
    switch (out.finish(&source.attrs, done)) {
    case OutStream::Finish::ok:
        break;
    case OutStream::Finish::write_failed:
        return Made::write_failed;
    case OutStream::Finish::attributes_refused:
        return Made::failed;
    }
    // Synced: it takes the name whole, and never over what another put
    // there meanwhile.
    if (!fs.rename_noreplace(done.name(), name_)) return fs.last_error() == EEXIST ? Made::name_taken : Made::failed;
    done.keep();
    fs_ = &fs;
    return Made::ok;
}

bool Backup::adopt_link(FileServices& fs, const SourceFile& source, std::string_view suffix) {
    drop();
    FileInfo linked;
    const std::string name = backup_name(source.name, suffix);
    if (!fs.stat(name, linked) || !linked.is_regular || !same_contents(linked, source.info)) return false;
    name_ = name;
    linked_ = found_ = true;
    return true;
}

void Backup::drop() {
    if (fs_ != nullptr) fs_->remove(name_);
    fs_ = nullptr;
    name_.clear();
    linked_ = to_make_ = found_ = false;
    source_ctime_ns_ = 0;
}

namespace {

bool exchange_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace

Replace FinishedWorkFile::replace(const SourceFile& source, const Backup* backup) {
    // Never a file not yet known to be on the disk.
    if (fs_ == nullptr || replaced_ || handle_ >= 0 || syncing_.joinable()) return Replace::rename_failed;
    if (!still_as_read(*fs_, source, backup)) return Replace::source_changed;
    // From here on the work name may hold the file that was read: a signal
    // must not remove it.
    keep_work_files_on_signal();
    // Swapped rather than renamed over, so that what was under the name at
    // the instant of the swap can be checked: an edit saved after the check
    // above is swapped back, not lost.
    if (fs_->exchange(name_, source.name)) {
        FileInfo swapped_out;
        // The exchange has set its change time.
        if (!fs_->stat(name_, swapped_out) || !same_contents_but_ctime(swapped_out, source.info) ||
            swapped_out.nlink != links_of(backup)) {
            // Put the edit back; if even that fails, both files stay.
            if (fs_->exchange(name_, source.name)) return after_swap_back();
            fs_ = nullptr;
            return Replace::replaced_unchecked;
        }
        // The old file is now under the work name: removed by discard(),
        // once the caller has made the exchange durable.
        replaced_ = true;
        return Replace::ok;
    }
    if (!exchange_unsupported(fs_->last_error())) return Replace::rename_failed;
    if (!fs_->rename(name_, source.name)) return Replace::rename_failed;
    fs_ = nullptr;
    return Replace::ok;
}

Replace FinishedWorkFile::after_swap_back() {
    // The name held the edit when it was swapped in, but another may have
    // been saved over the work file since: the swap-back then put that one
    // under the work name. Only the work file itself, as it was finished
    // (a rename changes neither its inode nor its modification time), may
    // go; anything else, or what cannot be looked at, stays.
    FileInfo now;
    if (fs_->stat(name_, now) && now.is_regular && now.ino != 0 && same_file(now, identity_) &&
        now.mtime_ns == identity_.mtime_ns)
        return Replace::source_changed;
    fs_ = nullptr;
    return Replace::edit_kept;
}

void FinishedWorkFile::discard() {
    (void)end_sync();
    if (fs_ != nullptr) fs_->remove(name_);
    fs_ = nullptr;
    replaced_ = false;
}

StreamOpen OpenWorkFile::create(FileServices& fs, const std::string& name, std::size_t buffer_size) {
    discard();
    // Copied before the file is made: a copy that runs out of memory
    // leaves nothing behind, and the move after it cannot fail.
    std::string owned = name;
    const StreamOpen opened = out_.create(fs, owned, buffer_size);
    if (opened == StreamOpen::ok) {
        fs_ = &fs;
        name_ = std::move(owned);
    }
    return opened;
}

namespace {

bool unnamed_unsupported(int error) { return error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

StreamOpen OpenWorkFile::create_for_dry_run(FileServices& fs, const std::string& name, std::size_t buffer_size) {
    discard();
    const StreamOpen unnamed = out_.create_unnamed(fs, name, buffer_size);
    if (unnamed == StreamOpen::ok) {
        fs_ = &fs;
        name_ = name;
        unnamed_ = true;
        return unnamed;
    }
    if (unnamed != StreamOpen::open_failed || !unnamed_unsupported(fs.last_error())) return unnamed;
    FileInfo there;
    // Nothing there. A stat that fails otherwise may hide a file of the
    // caller's, which the create would remove first: refused.
    if (!fs.stat(name, there))
        return fs.last_error() == ENOENT ? create(fs, name, buffer_size) : StreamOpen::open_failed;
    if (there.uid != fs.effective_user() || there.is_directory) return StreamOpen::open_failed;
    discard();
    name_ = name;
    return out_.discard_all(buffer_size);
}

OutStream::Finish OpenWorkFile::finish(const FileAttributes* attrs, FinishedWorkFile& done, bool sync_behind) {
    if (fs_ == nullptr && out_.is_open()) {
        // Nowhere: only what was written can have failed (it cannot).
        const bool written = out_.close();
        done = FinishedWorkFile();
        return written ? OutStream::Finish::ok : OutStream::Finish::write_failed;
    }
    // A read-only source is never replaced (may_replace), so its work file
    // needs none of its attributes; giving them could fail (Wine maps a
    // read-only file's ACL onto bits a work file cannot have) and would be
    // reported before the checks of the commit.
    if (attrs != nullptr && is_read_only(*attrs)) attrs = nullptr;
    FileInfo identity;
    if (unnamed_) {
        // Ended as a work file is, then gone with its handle.
        const OutStream::Finish end = out_.finish(attrs, identity);
        discard();
        done = FinishedWorkFile();
        return end;
    }
    int unsynced = -1;
    const bool behind = sync_behind && fs_->concurrent_transfers();
    const OutStream::Finish end = out_.finish(attrs, identity, behind ? &unsynced : nullptr);
    if (end != OutStream::Finish::ok) {
        discard();
        return end;
    }
    if (!behind) {
        done = FinishedWorkFile(*fs_, name_, identity);
    } else {
        // The open handle is the pending file's once it is made; until then
        // it is ours to close, should making it run out of memory.
        try {
            done = FinishedWorkFile(*fs_, name_, identity, unsynced);
        } catch (...) {
            fs_->close(unsynced);
            discard();
            throw;
        }
    }
    fs_ = nullptr;
    return end;
}

void OpenWorkFile::discard() {
    out_.abandon();
    if (fs_ != nullptr && !unnamed_) fs_->remove(name_);
    fs_ = nullptr;
    unnamed_ = false;
}

void ReplacementCommit::add(const SourceFile& source, FinishedWorkFile work) {
    members_.push_back(Member{source, std::move(work)});
    backups_.emplace_back();
}

Commit ReplacementCommit::add(OpenWorkFile& work, const SourceFile& source) {
    if (options_.preserve_times) work.out().keep_times(FileTimes{source.info.atime_ns, source.info.mtime_ns});
    FinishedWorkFile finished;
    switch (work.finish(&source.attrs, finished)) {
    case OutStream::Finish::ok:
        break;
    case OutStream::Finish::write_failed:
        return Commit::write_failed;
    case OutStream::Finish::attributes_refused:
        return Commit::replace_refused;
    }
    add(source, std::move(finished));
    return Commit::ok;
}

namespace {

// What a backup that cannot be prepared or made stops the commit as.
Commit refusal_of(Backup::Made made) {
    switch (made) {
    case Backup::Made::ok:
        break;
    case Backup::Made::name_taken:
        return Commit::backup_taken;
    case Backup::Made::write_failed:
        return Commit::write_failed;
    case Backup::Made::failed:
        return Commit::replace_refused;
    }
    return Commit::ok;
}

// The journal a commit has had record its plan: dropped when the commit
// returns, unless kept.
class JournalHeld {
public:
    ~JournalHeld() {
        if (journal_ != nullptr) journal_->drop();
    }
    void hold(CommitJournal* journal) { journal_ = journal; }
    void keep() {
        if (journal_ != nullptr) journal_->keep();
        journal_ = nullptr;
    }
    void drop() {
        if (journal_ != nullptr) journal_->drop();
        journal_ = nullptr;
    }
    bool held() const { return journal_ != nullptr; }

private:
    CommitJournal* journal_ = nullptr;
};

}  // namespace

Commit ReplacementCommit::check_and_make_backups() {
    // A member that may not be replaced, or that changed since it was
    // read, or whose backup's name is taken, stops the set before its
    // first rename, not half way.
    for (failed_ = 0; failed_ < members_.size(); ++failed_) {
        const SourceFile& source = members_[failed_].source;
        Backup& backup = backups_[failed_];
        if (options_.backup) {
            const Backup::Made prepared = backup.prepare(fs_, source, options_.backup_suffix);
            // Nothing is made yet: a copy cannot have failed to be written.
            if (prepared == Backup::Made::write_failed) return Commit::replace_refused;
            if (prepared != Backup::Made::ok) return refusal_of(prepared);
        }
        if (!may_replace(fs_, source, &backup) || !still_as_read(fs_, source, &backup)) return Commit::replace_refused;
    }
    // A dry run stops here: what follows can fail only as the disk fails.
    if (options_.dry_run || !options_.backup) return Commit::ok;
    for (failed_ = 0; failed_ < members_.size(); ++failed_) {
        if (const Commit made = refusal_of(backups_[failed_].make(fs_, members_[failed_].source)); made != Commit::ok)
            return made;
    }
    // On the disk before the journal and the renames: whenever the machine
    // stops, a source replaced has its backup.
    failed_ = 0;
    if (!fs_.sync_dir(dir_)) return Commit::write_failed;
    return Commit::ok;
}

Commit ReplacementCommit::commit(CommitJournal* journal) {
    failed_ = 0;
    if (members_.empty()) return Commit::ok;
    if (members_.size() > 1 && journal == nullptr) return Commit::replace_refused;
    if (const Commit checked = check_and_make_backups(); checked != Commit::ok || options_.dry_run) return checked;
    return replace_all(journal);
}

Commit ReplacementCommit::replace_all(CommitJournal* journal) {
    // Several renames are not one atomic step: a journal of them lets the
    // next run finish the set if this one stops in between.
    JournalHeld plan;
    failed_ = 0;
    if (members_.size() > 1) {
        if (!journal->record()) return Commit::write_failed;
        plan.hold(journal);
    }
    for (failed_ = 0; failed_ < members_.size(); ++failed_) {
        const Replace replaced = members_[failed_].work.replace(members_[failed_].source, &backups_[failed_]);
        if (replaced == Replace::ok) continue;
        if (failed_ > 0 || replaced == Replace::replaced_unchecked) {
            // Part of the set is new already: leave the journal, the
            // members not yet renamed and every backup for the next run to
            // finish.
            plan.keep();
            for (std::size_t j = failed_; j < members_.size(); ++j) members_[j].work.keep();
            for (Backup& b : backups_) b.keep();
            fs_.sync_dir(dir_);
        }
        // An edit saved during the exchange is not ours to remove: it stays
        // under the work name.
        return replaced == Replace::edit_kept ? Commit::edit_kept : Commit::replace_refused;
    }
    for (Backup& b : backups_) b.keep();
    // The renames have taken effect; a failed directory sync cannot undo
    // them.
    if (!plan.held()) {
        // The old file an exchange swapped out goes before the sync, as a
        // rename over the name would free it: whichever of the two changes
        // a power loss keeps, the name holds the old file or the new one (a
        // removal kept without the exchange takes the new file from the
        // work name, leaving the old one where it was).
        members_.front().work.discard();
        if (!options_.defer_directory_sync) fs_.sync_dir(dir_);
        return Commit::ok;
    }
    if (!fs_.sync_dir(dir_)) {
        // Not known to be durable: the old files stay with the journal,
        // which the next run finds finished.
        plan.keep();
        for (Member& m : members_) m.work.keep();
        return Commit::ok;
    }
    // Durable: the old files go first, so that a journal still found (its
    // delete failed) finds its work names empty and its renames done.
    for (Member& m : members_) m.work.discard();
    plan.drop();
    return Commit::ok;
}

Commit commit_replacement(FileServices& fs, OpenWorkFile& work, const SourceFile& source, const std::string& dir,
                          const CommitOptions& options, std::string* backup_in_the_way) {
    ReplacementCommit commit(fs, dir, options);
    Commit result = commit.add(work, source);
    if (result == Commit::ok) result = commit.commit();
    if (result == Commit::backup_taken && backup_in_the_way != nullptr) *backup_in_the_way = commit.backup_name(0);
    return result;
}

}  // namespace plat
