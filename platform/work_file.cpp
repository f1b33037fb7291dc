#include "platform/work_file.h"

#include <cerrno>

#include "platform/program.h"

namespace plat {

bool may_replace(FileServices& fs, const SourceFile& source) {
    return !is_read_only(source.info) && source.info.nlink == 1 && fs.may_write(source.name);
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        discard();
        fs_ = std::exchange(other.fs_, nullptr);
        name_ = std::move(other.name_);
        identity_ = other.identity_;
        replaced_ = std::exchange(other.replaced_, false);
    }
    return *this;
}

bool still_as_read(FileServices& fs, const SourceFile& source) {
    FileInfo now;
    // A link made meanwhile would keep the old bytes under its other name.
    return fs.stat(source.name, now) && same_contents(now, source.info) && now.nlink == 1;
}

namespace {

bool exchange_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace

Replace PendingFile::replace(const SourceFile& source) {
    if (fs_ == nullptr || replaced_) return Replace::rename_failed;
    if (!still_as_read(*fs_, source)) return Replace::source_changed;
    // From here on the work name may hold the file that was read: a signal
    // must not remove it.
    keep_work_files_on_signal();
    // Swapped rather than renamed over, so that what was under the name at
    // the instant of the swap can be checked: an edit saved after the check
    // above is swapped back, not lost.
    if (fs_->exchange(name_, source.name)) {
        FileInfo swapped_out;
        if (!fs_->stat(name_, swapped_out) || !same_contents(swapped_out, source.info) || swapped_out.nlink != 1) {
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
    if (fs_ != nullptr) fs_->remove(name_);
    fs_ = nullptr;
    replaced_ = false;
}

StreamOpen WorkFile::create(FileServices& fs, const std::string& name, std::size_t buffer_size) {
    discard();
    const StreamOpen opened = out_.create(fs, name, buffer_size);
    if (opened == StreamOpen::ok) {
        fs_ = &fs;
        name_ = name;
    }
    return opened;
}

OutStream::Finish WorkFile::finish(const FileAttributes* attrs, PendingFile& done) {
    // A read-only source is never replaced (may_replace), so its work file
    // needs none of its attributes; giving them could fail (Wine maps a
    // read-only file's ACL onto bits a work file cannot have) and would be
    // reported before the checks of the commit.
    if (attrs != nullptr && is_read_only(*attrs)) attrs = nullptr;
    FileInfo identity;
    const OutStream::Finish end = out_.finish(attrs, identity);
    if (end != OutStream::Finish::ok) {
        discard();
        return end;
    }
    done = PendingFile(*fs_, name_, identity);
    fs_ = nullptr;
    return end;
}

void WorkFile::discard() {
    out_.abandon();
    if (fs_ != nullptr) fs_->remove(name_);
    fs_ = nullptr;
}

Commit commit_replacement(FileServices& fs, WorkFile& work, const SourceFile& source, const std::string& dir) {
    PendingFile pending;
    switch (work.finish(&source.attrs, pending)) {
    case OutStream::Finish::ok:
        break;
    case OutStream::Finish::write_failed:
        return Commit::write_failed;
    case OutStream::Finish::attributes_refused:
        return Commit::replace_refused;
    }
    if (!may_replace(fs, source)) return Commit::replace_refused;
    if (pending.replace(source) != Replace::ok) return Commit::replace_refused;
    // The replacement has taken effect; a failed directory sync cannot undo
    // it. The old file an exchange swapped out goes after the sync.
    fs.sync_dir(dir);
    pending.discard();
    return Commit::ok;
}

}  // namespace plat
