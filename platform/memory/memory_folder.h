// What every folder held in memory keeps besides its files' bytes and
// names: each file's owner, permission bits, attributes, number and times;
// the handles open on files and directories, with their positions; the
// directory locks; and the last error. The page's folder (page_folder.h)
// and the tests' in-memory file services
// (platform/testing/memory_file_services.h) stand on it, each with its own
// store of bytes and of names.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_names.h"
#include "platform/file_services.h"

namespace plat {

// A file's state beside its bytes.
struct MemoryNode {
    std::uint32_t mode = 0;  // the type's bits and the permission bits
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::vector<std::pair<std::string, std::string>> xattrs;
    std::uint64_t ino = 0;
    std::int64_t mtime = 0;     // in ticks of the folder's clock
    std::int64_t atime_ns = 0;  // as set_times gave it; the clock counts no reads
};

namespace memory_folder {

inline constexpr std::uint32_t TYPE_REGULAR = 0100000;
inline constexpr std::uint32_t TYPE_DIRECTORY = 0040000;
inline constexpr std::uint32_t TYPE_MASK = 0170000;
// How far apart the clock's ticks are.
inline constexpr std::int64_t TICK_NS = 1000;

// What stat() says of a directory.
FileInfo directory_info();
// What stat() says of a regular file of `size` bytes under `links` names.
FileInfo file_info(const MemoryNode& node, std::uint64_t size, std::uint64_t links);

}  // namespace memory_folder

// The calls a folder of `Node`s (a MemoryNode with the folder's store of
// bytes) answers alike, whatever holds the bytes; the rest is the folder's.
template <class Node>
class MemoryFolder : public FileServices {
public:
    bool seek_set(int h, std::uint64_t offset) override {
        Handle* f = handle(h);
        if (!f) return false;
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) return fail(EINVAL);
        f->pos = offset;
        return true;
    }
    bool seek_cur(int h, std::int64_t offset) override {
        Handle* f = handle(h);
        if (!f) return false;
        if (offset < 0 && static_cast<std::uint64_t>(-offset) > f->pos) return fail(EINVAL);
        f->pos += static_cast<std::uint64_t>(offset);
        return true;
    }
    bool stat_open(int h, FileInfo& info) override {
        Handle* f = handle(h);
        if (!f) return false;
        info = f->node ? info_of(*f->node) : memory_folder::directory_info();
        return true;
    }
    bool read_attributes(int h, FileAttributes& attrs) override {
        Node* node = file_of(h);
        if (!node) return false;
        attrs = FileAttributes{node->uid, node->gid, node->mode & 07777, node->xattrs};
        return true;
    }
    bool write_attributes(int h, const FileAttributes& attrs) override {
        Node* node = file_of(h);
        if (!node) return false;
        // Only the superuser may give a file to another user.
        if (effective_user() != 0 && attrs.uid != node->uid) return fail(EPERM);
        node->uid = attrs.uid;
        node->gid = attrs.gid;
        node->mode = (node->mode & memory_folder::TYPE_MASK) | (attrs.mode & 07777);
        node->xattrs = attrs.xattrs;
        changed(*node);
        return true;
    }
    bool set_times(int h, const FileTimes& times) override {
        Node* node = file_of(h);
        if (!node) return false;
        // The clock's ticks are TICK_NS apart: a time between two is kept as the earlier.
        node->mtime = times.mtime_ns / memory_folder::TICK_NS;
        node->atime_ns = times.atime_ns;
        return true;
    }
    bool start_writeback(int h, std::uint64_t, std::uint64_t) override { return handle(h) != nullptr; }
    bool unlock_dir(int lock) override {
        if (locks_.erase(lock) != 1) return fail(EBADF);
        ++locks_released_;
        return true;
    }
    int last_error() const override { return error_; }

    long locks_taken() const { return locks_taken_; }
    long locks_released() const { return locks_released_; }
    // Handles still open.
    std::size_t open_handles() const { return handles_.size(); }

protected:
    struct Handle {
        std::shared_ptr<Node> node;  // null for an opened directory
        std::uint64_t pos = 0;
        bool writable = false;
    };

    // What stat() says of the file.
    virtual FileInfo info_of(const Node& node) const = 0;
    // Its attributes changed (write_attributes).
    virtual void changed(Node&) {}

    // A new handle on `node` (null: a directory), its number.
    int open_handle(std::shared_ptr<Node> node, bool writable) {
        handles_[next_handle_] = Handle{std::move(node), 0, writable};
        return next_handle_++;
    }
    // The open handle `h`; null, with EBADF, for none.
    Handle* handle(int h) {
        auto it = handles_.find(h);
        if (it == handles_.end()) {
            error_ = EBADF;
            return nullptr;
        }
        return &it->second;
    }
    // The handle `h` open for reading a file; null, with EBADF for no
    // handle and one open for writing, EISDIR for a directory's.
    Handle* reading(int h) {
        Handle* f = handle(h);
        if (!f || !f->node || f->writable) {
            error_ = f ? EISDIR : EBADF;
            return nullptr;
        }
        return f;
    }
    // The handle `h` open for writing a file; null, with EBADF, for any other.
    Handle* writing(int h) {
        Handle* f = handle(h);
        if (!f || !f->node || !f->writable) {
            error_ = EBADF;
            return nullptr;
        }
        return f;
    }
    // The file open as `h`; null, with EBADF for no handle and EISDIR for a
    // directory's.
    Node* file_of(int h) {
        Handle* f = handle(h);
        if (!f) return nullptr;
        if (!f->node) {
            error_ = EISDIR;
            return nullptr;
        }
        return f->node.get();
    }
    // Closes `h`, its state left in `closed`: false, with EBADF, for no handle.
    bool close_handle(int h, Handle& closed) {
        auto it = handles_.find(h);
        if (it == handles_.end()) return fail(EBADF);
        closed = std::move(it->second);
        handles_.erase(it);
        return true;
    }
    // A lock of a directory the folder has.
    int take_lock() {
        ++locks_taken_;
        locks_.insert(next_handle_);
        return next_handle_++;
    }
    // The process is gone: every handle and lock with it.
    void end_handles_and_locks() {
        handles_.clear();
        locks_.clear();
    }
    bool fail(int error) {
        error_ = error;
        return false;
    }

    // How many of `entries` (name -> file) name `node`.
    template <class Entries>
    static std::uint64_t links_to(const Entries& entries, const Node& node) {
        std::uint64_t links = 0;
        for (const auto& entry : entries) links += entry.second.get() == &node ? 1U : 0U;
        return links;
    }
    // resolve()'s answer where no entry is spelled `name` exactly: of the
    // names `listed` (each the name of an entry, by `name_of`), the one that
    // is `name` ignoring ASCII case (in `found`), several, or none (ENOENT).
    template <class Entries, class NameOf>
    Resolve match_ignoring_case(const Entries& listed, NameOf name_of, const std::string& name, std::string& found) {
        int matches = 0;
        for (const auto& entry : listed) {
            const std::string& spelling = name_of(entry);
            if (!equal_ignoring_ascii_case(spelling, name)) continue;
            if (matches++ == 0) found = spelling;
        }
        if (matches == 0) {
            error_ = ENOENT;
            return Resolve::not_found;
        }
        return matches == 1 ? Resolve::case_blind : Resolve::ambiguous;
    }

    int error_ = 0;
    int next_handle_ = 3;
    std::uint64_t next_ino_ = 1;
    std::int64_t clock_ = 1;

private:
    std::map<int, Handle> handles_;
    std::set<int> locks_;
    long locks_taken_ = 0;
    long locks_released_ = 0;
};

}  // namespace plat
