// The page's folder: the files the user chose and the files the tools
// write, in one directory, each file's bytes kept by the page's worker as a
// Blob (web/qmtools-worker.js) rather than in the module's memory. A file
// the user chose is read from its own Blob, in pieces, as the tool reads
// it; what a tool writes goes to a buffer of the file's and, a megabyte at
// a time, into a new Blob of the worker's, so that the module's memory
// holds a piece of each file open for writing and no whole file. A
// WebAssembly memory never shrinks: what it holds at its peak stays the
// worker's until the worker ends.
//
// Otherwise it behaves as the seam's in-memory double does with names
// found exactly (platform/testing/memory_file_services.h): a file outlives
// its name while open, renames and exchanges replace, a hard link is a
// second name of the same file, and lookups by resolve() are blind to case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_services.h"

namespace plat {

class PageFolder final : public FileServices {
public:
    // Bytes a file's buffer takes before they go into a Blob.
    static constexpr std::size_t PIECE = 1024 * 1024;

    // Puts the worker's Blob `blob` of `size` bytes in the folder under
    // `name` (replacing any file there), as a file of the user's; the
    // folder gives the Blob back to the worker once no name or handle has
    // it. False for a name that is no file's.
    bool add(const std::string& name, int blob, std::uint64_t size);
    // The worker's Blob holding the file under `name` now, with its size;
    // 0 when there is none (no such file, or its last bytes could not be
    // stored). The Blob stays the folder's.
    int blob_of(const std::string& name, std::uint64_t& size);

    int open_read(const std::string& path, FileInfo& info) override;
    int create_work(const std::string& path) override;
    // The folder has no unnamed files: a dry run writes under the work name.
    int create_unnamed_work(const std::string& path) override;
    long read(int h, void* buf, std::size_t n) override;
    long write(int h, const void* buf, std::size_t n) override;
    bool seek_set(int h, std::uint64_t offset) override;
    bool seek_cur(int h, std::int64_t offset) override;
    bool next_data(int h, std::uint64_t offset, std::uint64_t& data_at) override;
    bool stat_open(int h, FileInfo& info) override;
    bool read_attributes(int h, FileAttributes& attrs) override;
    bool write_attributes(int h, const FileAttributes& attrs) override;
    // Keeps the modification time (the folder keeps no access time).
    bool set_times(int h, const FileTimes& times) override;
    bool sync(int h) override;
    bool start_writeback(int h, std::uint64_t offset, std::uint64_t length) override;
    bool close(int h) override;
    bool remove(const std::string& path) override;
    bool rename(const std::string& from, const std::string& to) override;
    bool rename_noreplace(const std::string& from, const std::string& to) override;
    bool exchange(const std::string& a, const std::string& b) override;
    bool hard_link(const std::string& from, const std::string& to) override;
    bool stat(const std::string& path, FileInfo& info) override;
    bool may_write(const std::string& path) override;
    std::uint32_t effective_user() override { return USER; }
    bool sync_dir(const std::string& dir) override;
    Resolve resolve(const std::string& dir, const std::string& name, std::string& found) override;
    int lock_dir(const std::string& dir) override;
    bool unlock_dir(int lock) override;
    std::unique_ptr<FileServices> open_directory(const std::string& dir) override;
    int last_error() const override { return error_; }

private:
    static constexpr std::uint32_t USER = 1000;

    // A file: its bytes as a Blob of the worker's (none while empty), with
    // the bytes written since at `pending_at` over it.
    struct Node {
        Node() = default;
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
        ~Node();

        std::uint64_t size() const;
        // Puts the pending bytes into a new Blob: false when the worker
        // could not make it (the bytes stay pending).
        bool store();

        int blob = 0;
        std::uint64_t stored = 0;  // the Blob's size
        std::vector<unsigned char> pending;
        std::uint64_t pending_at = 0;
        std::uint32_t mode = 0;
        std::uint32_t uid = USER;
        std::uint32_t gid = USER;
        std::vector<std::pair<std::string, std::string>> xattrs;
        std::uint64_t ino = 0;
        std::int64_t mtime = 0;
    };
    struct Handle {
        std::shared_ptr<Node> node;  // null for the folder itself
        std::uint64_t pos = 0;
        bool writable = false;
    };

    // "./a" and "a" are one name; "" and "." the folder.
    static std::string normal(const std::string& path);
    Handle* handle(int h);
    FileInfo info_of(const Node& node) const;
    static FileInfo folder_info();
    std::shared_ptr<Node> new_node(std::uint32_t mode);
    bool fail(int error);

    std::map<std::string, std::shared_ptr<Node>> entries_;
    std::map<int, Handle> handles_;
    std::set<int> locks_;
    int next_handle_ = 3;
    std::uint64_t next_ino_ = 1;
    std::int64_t clock_ = 1;
    int error_ = 0;
};

}  // namespace plat
