// File services that pass every call on to another implementation, count
// the calls, and can make any one of them fail the way a real disk would.
#pragma once

#include <string>
#include <vector>

#include "file_services.h"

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

    int open_read(const std::string& path, FileInfo* info) override;
    int create_work(const std::string& path) override;
    long read(int h, void* buf, std::size_t n) override;
    long write(int h, const void* buf, std::size_t n) override;
    bool seek_set(int h, std::uint64_t offset) override;
    bool seek_cur(int h, std::int64_t offset) override;
    bool set_mode(int h, std::uint32_t mode) override;
    bool sync(int h) override;
    bool start_writeback(int h, std::uint64_t offset, std::uint64_t length) override;
    bool close(int h) override;
    bool remove(const std::string& path) override;
    bool rename(const std::string& from, const std::string& to) override;
    bool stat(const std::string& path, FileInfo& info) override;
    bool sync_dir(const std::string& dir) override;
    Resolve resolve(const std::string& dir, const std::string& name, std::string& found) override;
    int lock_dir(const std::string& dir) override;
    bool unlock_dir(int lock) override;

private:
    // Counts one operation; true when this one is to fail.
    bool fails(const char* name);

    FileServices& inner_;
    long fail_at_ = 0;
    bool fail_onwards_ = false;
    long count_ = 0;
    std::vector<std::string> log_;
    std::string failed_op_;
};

}  // namespace plat
