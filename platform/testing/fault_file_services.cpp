#include "platform/testing/fault_file_services.h"
#include "platform/testing/directory_view.h"

namespace plat {

bool FaultFileServices::fails(const char* name) {
    ++count_;
    log_.emplace_back(name);
    injected_ = !(fail_at_ == 0 || count_ < fail_at_ || (count_ > fail_at_ && !fail_onwards_));
    if (!injected_) return false;
    if (count_ == fail_at_) failed_op_ = name;
    return true;
}

int FaultFileServices::open_read(const std::string& path, FileInfo& info) {
    if (fails("open_read")) return -1;
    return inner_.open_read(path, info);
}

int FaultFileServices::create_work(const std::string& path) {
    if (fails("create_work")) return -1;
    return inner_.create_work(path);
}

long FaultFileServices::read(int h, void* buf, std::size_t n) {
    if (fails("read")) return -1;
    return inner_.read(h, buf, n);
}

long FaultFileServices::write(int h, const void* buf, std::size_t n) {
    if (fails("write")) {
        // A full disk takes part of the data and then refuses the rest; a
        // stopped machine takes nothing after the stop.
        if (count_ == fail_at_) inner_.write(h, buf, n / 2);
        return -1;
    }
    return inner_.write(h, buf, n);
}

bool FaultFileServices::seek_set(int h, std::uint64_t offset) {
    if (fails("seek_set")) return false;
    return inner_.seek_set(h, offset);
}

bool FaultFileServices::seek_cur(int h, std::int64_t offset) {
    if (fails("seek_cur")) return false;
    return inner_.seek_cur(h, offset);
}

bool FaultFileServices::stat_open(int h, FileInfo& info) {
    if (fails("stat_open")) return false;
    return inner_.stat_open(h, info);
}

bool FaultFileServices::read_attributes(int h, FileAttributes& attrs) {
    if (fails("read_attributes")) return false;
    return inner_.read_attributes(h, attrs);
}

bool FaultFileServices::write_attributes(int h, const FileAttributes& attrs) {
    if (fails("write_attributes")) return false;
    return inner_.write_attributes(h, attrs);
}

bool FaultFileServices::sync(int h) {
    if (fails("sync")) return false;
    return inner_.sync(h);
}

bool FaultFileServices::start_writeback(int h, std::uint64_t offset, std::uint64_t length) {
    if (fails("start_writeback")) return false;
    return inner_.start_writeback(h, offset, length);
}

bool FaultFileServices::close(int h) {
    if (fails("close")) {
        // The descriptor is gone all the same; only the result is bad.
        inner_.close(h);
        return false;
    }
    return inner_.close(h);
}

bool FaultFileServices::remove(const std::string& path) {
    if (fails("remove")) return false;
    return inner_.remove(path);
}

bool FaultFileServices::rename(const std::string& from, const std::string& to) {
    if (fails("rename")) return false;
    return inner_.rename(from, to);
}

bool FaultFileServices::stat(const std::string& path, FileInfo& info) {
    if (fails("stat")) return false;
    return inner_.stat(path, info);
}

bool FaultFileServices::may_write(const std::string& path) {
    if (fails("may_write")) return false;
    return inner_.may_write(path);
}

bool FaultFileServices::sync_dir(const std::string& dir) {
    if (fails("sync_dir")) return false;
    return inner_.sync_dir(dir);
}

Resolve FaultFileServices::resolve(const std::string& dir, const std::string& name, std::string& found) {
    if (fails("resolve")) return Resolve::error;
    return inner_.resolve(dir, name, found);
}

int FaultFileServices::lock_dir(const std::string& dir) {
    if (fails("lock_dir")) return -1;
    return inner_.lock_dir(dir);
}

bool FaultFileServices::unlock_dir(int lock) {
    if (fails("unlock_dir")) {
        inner_.unlock_dir(lock);
        return false;
    }
    return inner_.unlock_dir(lock);
}

}  // namespace plat

namespace plat {

std::unique_ptr<FileServices> FaultFileServices::open_directory(const std::string& dir) {
    if (fails("open_directory")) return nullptr;
    if (!inner_.open_directory(dir)) return nullptr;
    return directory_view(*this, dir);
}

}  // namespace plat
