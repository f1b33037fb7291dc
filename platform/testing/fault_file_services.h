// File services that pass every call on to another implementation, count
// the calls, and can make any one of them fail the way a real disk would.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_services.h"

namespace plat {

class FaultFileServices final : public FileServices {
public:
    explicit FaultFileServices(FileServices& inner) : inner_(inner) {}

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
    // The name of the operation made to fail, or empty.
    const std::string& failed_operation() const { return failed_op_; }

    int open_read(const std::string& path, FileInfo& info) override;
    int create_work(const std::string& path) override;
    long read(int h, void* buf, std::size_t n) override;
    long write(int h, const void* buf, std::size_t n) override;
    bool seek_set(int h, std::uint64_t offset) override;
    bool seek_cur(int h, std::int64_t offset) override;
    bool stat_open(int h, FileInfo& info) override;
    bool read_attributes(int h, FileAttributes& attrs) override;
    bool write_attributes(int h, const FileAttributes& attrs) override;
    bool sync(int h) override;
    bool start_writeback(int h, std::uint64_t offset, std::uint64_t length) override;
    bool close(int h) override;
    bool remove(const std::string& path) override;
    bool rename(const std::string& from, const std::string& to) override;
    bool stat(const std::string& path, FileInfo& info) override;
    bool may_write(const std::string& path) override;
    std::uint32_t effective_user() override { return inner_.effective_user(); }
    bool sync_dir(const std::string& dir) override;
    Resolve resolve(const std::string& dir, const std::string& name, std::string& found) override;
    int lock_dir(const std::string& dir) override;
    bool unlock_dir(int lock) override;
    // Services for the directory whose calls count and fail here too.
    std::unique_ptr<FileServices> open_directory(const std::string& dir) override;
    // EIO for a failure made here.
    int last_error() const override { return injected_ ? EIO : inner_.last_error(); }

private:
    // Counts one operation; true when this one is to fail.
    bool fails(const char* name);

    FileServices& inner_;
    long fail_at_ = 0;
    bool fail_onwards_ = false;
    long count_ = 0;
    std::vector<std::string> log_;
    std::string failed_op_;
    bool injected_ = false;
};

}  // namespace plat
