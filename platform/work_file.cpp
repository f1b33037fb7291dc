#include "work_file.h"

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
    }
    return *this;
}

bool still_as_read(FileServices& fs, const SourceFile& source) {
    FileInfo now;
    // A link made meanwhile would keep the old bytes under its other name.
    return fs.stat(source.name, now) && same_contents(now, source.info) && now.nlink == 1;
}

Replace PendingFile::replace(const SourceFile& source) {
    if (fs_ == nullptr) return Replace::rename_failed;
    if (!still_as_read(*fs_, source)) return Replace::source_changed;
    if (!fs_->rename(name_, source.name)) return Replace::rename_failed;
    fs_ = nullptr;
    return Replace::ok;
}

void PendingFile::discard() {
    if (fs_ != nullptr) fs_->remove(name_);
    fs_ = nullptr;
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
    // The rename has taken effect; a failed directory sync cannot undo it.
    fs.sync_dir(dir);
    return Commit::ok;
}

}  // namespace plat
