#include "platform/work_file.h"

#include <cerrno>
#include <new>
#include <system_error>

#include "platform/program.h"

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

PendingFile::PendingFile(FileServices& fs, std::string name, const FileInfo& identity, int handle)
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

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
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

bool PendingFile::end_sync() {
    if (syncing_.joinable()) syncing_.join();
    if (handle_ < 0) return true;
    const bool synced = synced_ && synced_->load();
    const bool closed = fs_ != nullptr && fs_->close(handle_);
    handle_ = -1;
    synced_.reset();
    return synced && closed;
}

bool PendingFile::settle() { return end_sync(); }

bool still_as_read(FileServices& fs, const SourceFile& source, const Backup* backup) {
    FileInfo now;
    // A link made meanwhile would keep the old bytes under its other name.
    return fs.stat(source.name, now) && same_contents(now, source.info) && now.nlink == links_of(backup) &&
           backup_holds(fs, backup, now);
}

std::string backup_name(const std::string& name) { return name + "~"; }

Backup& Backup::operator=(Backup&& other) noexcept {
    if (this != &other) {
        drop();
        fs_ = std::exchange(other.fs_, nullptr);
        name_ = std::exchange(other.name_, {});
        linked_ = std::exchange(other.linked_, false);
        to_make_ = std::exchange(other.to_make_, false);
    }
    return *this;
}

namespace {

// Errors by which a file system says it has no hard links.
bool links_unsupported(int error) { return error == EPERM || error == EOPNOTSUPP || error == EMLINK; }

}  // namespace

Backup::Made Backup::prepare(FileServices& fs, const SourceFile& source) {
    drop();
    name_ = backup_name(source.name);
    FileInfo there;
    if (!fs.stat(name_, there)) {
        if (fs.last_error() != ENOENT) return Made::failed;
        to_make_ = true;
        return Made::ok;
    }
    if (!there.is_regular || source.info.nlink != 2 || !same_contents(there, source.info)) return Made::name_taken;
    linked_ = true;
    return Made::ok;
}

Backup::Made Backup::make(FileServices& fs, const SourceFile& source) {
    if (!to_make_) return linked_ ? Made::ok : Made::failed;
    to_make_ = false;
    if (!fs.hard_link(source.name, name_)) {
        if (fs.last_error() == EEXIST) return Made::name_taken;
        if (!links_unsupported(fs.last_error())) return Made::failed;
        return copy(fs, source);
    }
    fs_ = &fs;
    linked_ = true;
    // The source's name held the file read when it was linked; else the
    // link goes again.
    FileInfo linked;
    if (!fs.stat(name_, linked) || !same_contents(linked, source.info)) {
        drop();
        return Made::failed;
    }
    return Made::ok;
}

Backup::Made Backup::copy(FileServices& fs, const SourceFile& source) {
    InStream in;
    FileInfo opened;
    if (in.open(fs, source.name, DEFAULT_STREAM_BUFFER, &opened) != StreamOpen::ok ||
        !same_contents(opened, source.info))
        return Made::failed;
    WorkFile out;
    if (out.create(fs, backup_name(source.name), DEFAULT_STREAM_BUFFER) != StreamOpen::ok) return Made::failed;
    for (;;) {
        std::size_t n = 0;
        const std::uint8_t* p = in.peek(n);
        if (n == 0) break;
        if (!out.out().write(p, n)) return Made::write_failed;
        in.skip(n);
    }
    if (in.failed()) return Made::failed;
    PendingFile done;
    switch (out.finish(&source.attrs, done)) {
    case OutStream::Finish::ok:
        break;
    case OutStream::Finish::write_failed:
        return Made::write_failed;
    case OutStream::Finish::attributes_refused:
        return Made::failed;
    }
    done.keep();
    fs_ = &fs;
    return Made::ok;
}

bool Backup::adopt_link(FileServices& fs, const SourceFile& source) {
    drop();
    FileInfo linked;
    if (!fs.stat(backup_name(source.name), linked) || !linked.is_regular || !same_contents(linked, source.info))
        return false;
    name_ = backup_name(source.name);
    linked_ = true;
    return true;
}

void Backup::drop() {
    if (fs_ != nullptr) fs_->remove(name_);
    fs_ = nullptr;
    name_.clear();
    linked_ = to_make_ = false;
}

namespace {

bool exchange_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace

Replace PendingFile::replace(const SourceFile& source, const Backup* backup) {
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
        if (!fs_->stat(name_, swapped_out) || !same_contents(swapped_out, source.info) ||
            swapped_out.nlink != links_of(backup)) {
            // Put the edit back; if even that fails, both files stay.
            if (fs_->exchange(name_, source.name)) return Replace::source_changed;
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

void PendingFile::discard() {
    (void)end_sync();
    if (fs_ != nullptr) fs_->remove(name_);
    fs_ = nullptr;
    replaced_ = false;
}

StreamOpen WorkFile::create(FileServices& fs, const std::string& name, std::size_t buffer_size) {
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

StreamOpen WorkFile::create_for_dry_run(FileServices& fs, const std::string& name, std::size_t buffer_size) {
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

OutStream::Finish WorkFile::finish(const FileAttributes* attrs, PendingFile& done, bool sync_behind) {
    if (fs_ == nullptr && out_.is_open()) {
        // Nowhere: only what was written can have failed (it cannot).
        const bool written = out_.close();
        done = PendingFile();
        return written ? OutStream::Finish::ok : OutStream::Finish::write_failed;
    }
    // A read-only source is never replaced (may_replace), so its work file
    // needs none of its attributes; giving them could fail (Wine maps a
    // read-only file's ACL onto bits a work file cannot have) and would be
    // reported before the checks of the commit.
    if (attrs != nullptr && is_read_only(*attrs)) attrs = nullptr;
    FileInfo identity;
    int unsynced = -1;
    const bool behind = sync_behind && fs_->concurrent_transfers();
    const OutStream::Finish end = out_.finish(attrs, identity, behind ? &unsynced : nullptr);
    if (end != OutStream::Finish::ok) {
        discard();
        return end;
    }
    done = behind ? PendingFile(*fs_, name_, identity, unsynced) : PendingFile(*fs_, name_, identity);
    fs_ = nullptr;
    return end;
}

void WorkFile::discard() {
    out_.abandon();
    if (fs_ != nullptr) fs_->remove(name_);
    fs_ = nullptr;
}

Commit commit_replacement(FileServices& fs, WorkFile& work, const SourceFile& source, const std::string& dir,
                          const CommitOptions& options) {
    PendingFile pending;
    switch (work.finish(&source.attrs, pending)) {
    case OutStream::Finish::ok:
        break;
    case OutStream::Finish::write_failed:
        return Commit::write_failed;
    case OutStream::Finish::attributes_refused:
        return Commit::replace_refused;
    }
    Backup backup;
    if (options.backup && backup.prepare(fs, source) != Backup::Made::ok) return Commit::replace_refused;
    if (!may_replace(fs, source, &backup)) return Commit::replace_refused;
    if (options.dry_run) return still_as_read(fs, source, &backup) ? Commit::ok : Commit::replace_refused;
    if (options.backup) {
        switch (backup.make(fs, source)) {
        case Backup::Made::ok:
            break;
        case Backup::Made::write_failed:
            return Commit::write_failed;
        case Backup::Made::name_taken:
        case Backup::Made::failed:
            return Commit::replace_refused;
        }
        // On the disk before the rename, so that a source replaced has its
        // backup whenever the machine stops.
        if (!fs.sync_dir(dir)) return Commit::write_failed;
    }
    if (pending.replace(source, &backup) != Replace::ok) return Commit::replace_refused;
    backup.keep();
    // The replacement has taken effect; a failed directory sync cannot undo
    // it. The old file an exchange swapped out goes before the sync, as a
    // rename over the name would free it: whichever of the two changes a
    // power loss keeps, the name holds the old file or the new one (a
    // removal kept without the exchange takes the new file from the work
    // name, leaving the old one where it was).
    pending.discard();
    fs.sync_dir(dir);
    return Commit::ok;
}

}  // namespace plat
