// The POSIX side of the file services: every name relative to one
// directory descriptor, through the *at() calls.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/file_services.h"

namespace plat {

// The real thing. Relative paths are taken from `base_dir` (the current
// directory by default), so tests can run tools in a scratch directory.
class PosixFileServices final : public FileServices {
public:
    PosixFileServices();
    explicit PosixFileServices(const std::string& base_dir);
    // Over an open directory descriptor, which it then owns.
    static std::unique_ptr<PosixFileServices> over_descriptor(int dir_fd);
    ~PosixFileServices() override;
    PosixFileServices(const PosixFileServices&) = delete;
    PosixFileServices& operator=(const PosixFileServices&) = delete;

    bool ok() const { return base_fd_ != -1; }

    int open_read(const std::string& path, FileInfo& info) override;
    int create_work(const std::string& path) override;
    int create_unnamed_work(const std::string& path) override;
    long read(int h, void* buf, std::size_t n) override;
    long write(int h, const void* buf, std::size_t n) override;
    bool seek_set(int h, std::uint64_t offset) override;
    bool seek_cur(int h, std::int64_t offset) override;
    bool next_data(int h, std::uint64_t offset, std::uint64_t& data_at) override;
    bool stat_open(int h, FileInfo& info) override;
    bool read_attributes(int h, FileAttributes& attrs) override;
    bool write_attributes(int h, const FileAttributes& attrs) override;
    bool set_times(int h, const FileTimes& times) override;
    bool sync(int h) override;
    bool start_writeback(int h, std::uint64_t offset, std::uint64_t length) override;
    bool close(int h) override;
    bool remove(const std::string& path) override;
    bool rename(const std::string& from, const std::string& to) override;
    bool exchange(const std::string& a, const std::string& b) override;
    bool hard_link(const std::string& from, const std::string& to) override;
    bool rename_noreplace(const std::string& from, const std::string& to) override;
    bool stat(const std::string& path, FileInfo& info) override;
    bool may_write(const std::string& path) override;
    std::uint32_t effective_user() override;
    bool sync_dir(const std::string& dir) override;
    Resolve resolve(const std::string& dir, const std::string& name, std::string& found) override;
    int lock_dir(const std::string& dir) override;
    bool unlock_dir(int lock) override;
    std::unique_ptr<FileServices> open_directory(const std::string& dir) override;
    int last_error() const override { return error_; }
    bool concurrent_transfers() const override { return true; }

private:
    struct Owned {};
    PosixFileServices(int fd, Owned);
    // Notes errno and passes `result` on: every failing call goes through it.
    template <typename T>
    T noted(T result);

    int base_fd_;
    bool owns_base_;
    // Atomic: a writing thread may note its error while this one reads.
    std::atomic<int> error_ = 0;
};

// Process-wide instance over the current directory.
FileServices& posix_file_services();

}  // namespace plat
