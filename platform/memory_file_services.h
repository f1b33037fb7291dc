// File services over files held in memory: each file is a byte string with
// its permission bits under a relative path. Fast and free of the disk, for
// fuzzing the conversions; it behaves as PosixFileServices does on the calls
// the tools make (an open file outlives its name, renames replace, lookups
// by name are case-blind on request).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "file_services.h"

namespace plat {

class MemoryFileServices final : public FileServices {
public:
    // Puts a regular file under `path` (replacing any file there).
    void put(const std::string& path, const std::string& bytes, std::uint32_t mode = 0644);
    // Makes a directory known, so that it can be stat()ed and listed when empty.
    void add_dir(const std::string& path);
    // Every regular file, by path, and one of them.
    std::map<std::string, std::string> files() const;
    bool get(const std::string& path, std::string& bytes) const;
    std::uint32_t mode_of(const std::string& path) const;

    long locks_taken() const { return locks_taken_; }
    long locks_released() const { return locks_released_; }
    // Handles still open.
    std::size_t open_handles() const { return handles_.size(); }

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
    struct Node {
        std::string bytes;
        std::uint32_t mode = 0;
        std::uint64_t ino = 0;
    };
    struct Handle {
        std::shared_ptr<Node> node;  // null for an opened directory
        std::uint64_t pos = 0;
        bool writable = false;
    };

    // "a/./b", "./a/b" and "a//b" all become "a/b"; "." and "" become "".
    static std::string normal(const std::string& path);
    bool is_dir(const std::string& normal_path) const;
    Handle* handle(int h);
    FileInfo info_of(const Node& node) const;

    std::map<std::string, std::shared_ptr<Node>> nodes_;
    std::set<std::string> dirs_;
    std::map<int, Handle> handles_;
    std::set<int> locks_;
    int next_handle_ = 3;
    std::uint64_t next_ino_ = 1;
    long locks_taken_ = 0;
    long locks_released_ = 0;
};

}  // namespace plat
