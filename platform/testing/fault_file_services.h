// File services that pass every call on to another implementation, count
// the calls, and can make any one of them fail the way a real disk would.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "platform/forwarding_file_services.h"

namespace plat {

// Every call but effective_user and last_error counts as an operation.
class FaultFileServices final : public ForwardingFileServices {
public:
    explicit FaultFileServices(FileServices& inner) : ForwardingFileServices(inner) {}

    // Operation number k (counted from 1) fails; 0 means none does.
    void fail_at(long k) {
        fail_at_ = k;
        fail_onwards_ = false;
    }
    // Operation k and every later one fail: what the disk holds is then
    // what a machine stopped right before operation k leaves.
    void stop_at(long k) {
        fail_at_ = k;
        fail_onwards_ = true;
    }
    long operations() const { return count_; }
    // The operations so far, by name, in order.
    const std::vector<std::string>& log() const { return log_; }
    // The error number a failure made here gives (EIO unless said).
    void fail_with(int error) { injected_error_ = error; }
    // The name of the operation made to fail, or empty.
    const std::string& failed_operation() const { return failed_op_; }

    int open_read(const std::string& path, FileInfo& info) override {
        return fails("open_read") ? -1 : ForwardingFileServices::open_read(path, info);
    }
    int create_work(const std::string& path) override {
        return fails("create_work") ? -1 : ForwardingFileServices::create_work(path);
    }
    int create_unnamed_work(const std::string& path) override {
        return fails("create_unnamed_work") ? -1 : ForwardingFileServices::create_unnamed_work(path);
    }
    long read(int h, void* buf, std::size_t n) override {
        return fails("read") ? -1 : ForwardingFileServices::read(h, buf, n);
    }
    long write(int h, const void* buf, std::size_t n) override;
    bool seek_set(int h, std::uint64_t offset) override {
        return !fails("seek_set") && ForwardingFileServices::seek_set(h, offset);
    }
    bool seek_cur(int h, std::int64_t offset) override {
        return !fails("seek_cur") && ForwardingFileServices::seek_cur(h, offset);
    }
    bool stat_open(int h, FileInfo& info) override {
        return !fails("stat_open") && ForwardingFileServices::stat_open(h, info);
    }
    bool read_attributes(int h, FileAttributes& attrs) override {
        return !fails("read_attributes") && ForwardingFileServices::read_attributes(h, attrs);
    }
    bool write_attributes(int h, const FileAttributes& attrs) override {
        return !fails("write_attributes") && ForwardingFileServices::write_attributes(h, attrs);
    }
    bool set_times(int h, const FileTimes& times) override {
        return !fails("set_times") && ForwardingFileServices::set_times(h, times);
    }
    bool sync(int h) override { return !fails("sync") && ForwardingFileServices::sync(h); }
    bool start_writeback(int h, std::uint64_t offset, std::uint64_t length) override {
        return !fails("start_writeback") && ForwardingFileServices::start_writeback(h, offset, length);
    }
    bool close(int h) override;
    bool remove(const std::string& path) override { return !fails("remove") && ForwardingFileServices::remove(path); }
    bool rename(const std::string& from, const std::string& to) override {
        return !fails("rename") && ForwardingFileServices::rename(from, to);
    }
    bool exchange(const std::string& a, const std::string& b) override {
        return !fails("exchange") && ForwardingFileServices::exchange(a, b);
    }
    bool hard_link(const std::string& from, const std::string& to) override {
        return !fails("hard_link") && ForwardingFileServices::hard_link(from, to);
    }
    bool rename_noreplace(const std::string& from, const std::string& to) override {
        return !fails("rename_noreplace") && ForwardingFileServices::rename_noreplace(from, to);
    }
    bool stat(const std::string& path, FileInfo& info) override {
        return !fails("stat") && ForwardingFileServices::stat(path, info);
    }
    bool may_write(const std::string& path) override {
        return !fails("may_write") && ForwardingFileServices::may_write(path);
    }
    bool sync_dir(const std::string& dir) override {
        return !fails("sync_dir") && ForwardingFileServices::sync_dir(dir);
    }
    Resolve resolve(const std::string& dir, const std::string& name, std::string& found) override {
        return fails("resolve") ? Resolve::error : ForwardingFileServices::resolve(dir, name, found);
    }
    int lock_dir(const std::string& dir) override {
        return fails("lock_dir") ? -1 : ForwardingFileServices::lock_dir(dir);
    }
    bool unlock_dir(int lock) override;
    // The directory's calls count and fail here too.
    std::unique_ptr<FileServices> open_directory(const std::string& dir) override {
        return fails("open_directory") ? nullptr : ForwardingFileServices::open_directory(dir);
    }
    int last_error() const override { return injected_ ? injected_error_ : ForwardingFileServices::last_error(); }

private:
    // Counts one operation; true when this one is to fail.
    bool fails(const char* name);

    long fail_at_ = 0;
    bool fail_onwards_ = false;
    long count_ = 0;
    std::vector<std::string> log_;
    std::string failed_op_;
    bool injected_ = false;
    int injected_error_ = EIO;
};

}  // namespace plat
