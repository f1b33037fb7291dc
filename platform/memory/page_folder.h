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
// Otherwise it behaves as the seam's in-memory double, which stands on the
// same bookkeeping (memory_folder.h), does with names found exactly
// (platform/testing/memory_file_services.h): a file outlives its name while
// open, renames and exchanges replace, a hard link is a second name of the
// same file, and lookups by resolve() are blind to case. The page ships it
// (web/page_entry.cpp); the tests run it natively over Blobs of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_services.h"
#include "platform/memory/memory_folder.h"

namespace plat {

// A file of the page's folder: its bytes as a Blob of the worker's (none
// while empty), with the bytes written since at `pending_at` over it.
struct PageFile : MemoryNode {
    PageFile() = default;
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;
    ~PageFile();

    std::uint64_t size() const;
    // Puts the pending bytes into a new Blob: false when the worker could
    // not make it (the bytes stay pending).
    bool store();

    int blob = 0;
    std::uint64_t stored = 0;  // the Blob's size
    std::vector<unsigned char> pending;
    std::uint64_t pending_at = 0;
};

class PageFolder final : public MemoryFolder<PageFile> {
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
    bool next_data(int h, std::uint64_t offset, std::uint64_t& data_at) override;
    bool sync(int h) override;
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
    std::unique_ptr<FileServices> open_directory(const std::string& dir) override;

private:
    using Node = PageFile;
    static constexpr std::uint32_t USER = 1000;

    // "./a" and "a" are one name; "" and "." the folder.
    static std::string normal(const std::string& path);
    // The folder keeps no access time and no change time.
    FileInfo info_of(const Node& node) const override;
    std::shared_ptr<Node> new_node(std::uint32_t mode);

    std::map<std::string, std::shared_ptr<Node>> entries_;
};

}  // namespace plat
