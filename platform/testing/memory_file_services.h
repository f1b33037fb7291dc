// File services over files held in memory: each file is a byte string with
// its permission bits, owner and attributes under a relative path. Fast and
// free of the disk, for fuzzing the conversions; it behaves as
// PosixFileServices does on the calls the tools make (an open file outlives
// its name, renames replace, lookups by name are case-blind on request, and
// on request every call finds a name as a file system blind to case does).
//
// It also keeps what a power loss would leave: each file's bytes as of its
// last sync, each directory's entries as of its last directory sync, and
// the changes of entries made since (a create, a remove, a rename: each one
// change, a rename of both its names at once). lose_power() then turns the
// files into what a machine stopped at that instant may show after its
// restart.
//
// The bookkeeping it shares with the page's folder (handles, locks,
// owners, attributes, times) is the shipped folder's (memory_folder.h);
// what only tests need is its own: directories, names found blind to case
// on request, the synced state, power losses and remounts, the switches
// that make a call fail as on file systems without it, and inspection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "platform/memory/memory_folder.h"

namespace plat {

// A file of the in-memory double: its bytes, and what a power loss leaves.
struct MemoryFile : MemoryNode {
    std::string bytes;
    std::string synced_bytes;
    std::int64_t synced_mtime = 0;
    // Set by every change of the file: its bytes, its attributes, its
    // links and names, as a POSIX file system sets the change time.
    std::int64_t ctime = 0;
    std::int64_t synced_ctime = 0;
};

class MemoryFileServices final : public MemoryFolder<MemoryFile> {
public:
    // Puts a regular file under `path` (replacing any file there), as if
    // synced long ago.
    void put(const std::string& path, const std::string& bytes, std::uint32_t mode = 0644);
    // Gives `to` the file of `from` as a second name (a hard link), as if
    // synced long ago; hard_link() is the call a run makes.
    bool link(const std::string& from, const std::string& to);
    bool set_owner(const std::string& path, std::uint32_t uid, std::uint32_t gid);
    bool set_xattr(const std::string& path, const std::string& name, const std::string& value);
    // The user the calls act for (0 may do anything). Files put() get this
    // owner.
    void set_effective_user(std::uint32_t uid) { euid_ = uid; }
    // Makes a directory known, so that it can be stat()ed and listed when empty.
    void add_dir(const std::string& path);
    // Every regular file, by path, and one of them.
    std::map<std::string, std::string> files() const;
    bool get(const std::string& path, std::string& bytes) const;
    std::uint32_t mode_of(const std::string& path) const;
    bool attributes_of(const std::string& path, FileAttributes& attrs) const;

    // Whether exchange() works, as on file systems that offer it (the
    // default), or fails with EINVAL, as on those that do not.
    void set_exchange_supported(bool supported) { exchange_supported_ = supported; }
    // Whether every call finds a name in any letter case, as on FAT, exFAT
    // and NTFS: an entry keeps the spelling it was made with, a stat or an
    // open of another spelling finds it, and a rename or create onto another
    // spelling replaces it and lists the new spelling. resolve() answers
    // from the listing, as it does on such a file system. Off by default.
    void set_case_blind(bool blind) { case_blind_ = blind; }
    // Whether hard_link() works (the default), or fails with EPERM, as on
    // file systems without hard links.
    void set_links_supported(bool supported) { links_supported_ = supported; }
    // Whether create_unnamed_work() works (the default), or fails with
    // EOPNOTSUPP, as on systems and file systems without unnamed files.
    void set_unnamed_files_supported(bool supported) { unnamed_supported_ = supported; }
    // Whether every whole block of SPARSE_BLOCK zero bytes (counted from
    // the file's start) is reported a hole by next_data(), as a sparse file
    // of such blocks is; off by default: files in memory have no holes.
    static constexpr std::uint64_t SPARSE_BLOCK = 4096;
    void set_sparse(bool sparse) { sparse_ = sparse; }

    // A copy of every file and directory entry that shares nothing with
    // this one (links stay links within the copy); no handle or lock.
    std::unique_ptr<MemoryFileServices> copy() const;

    // The changes of directory entries not yet made durable by a sync of
    // their directory, in order, each described ("rename a -> b").
    std::vector<std::string> unsynced_changes() const;
    // The machine stops and starts again: every handle and lock is gone;
    // of the unsynced changes only those whose index is in `kept` took
    // effect, in their order, over the last synced entries; and unless
    // `data_kept`, every file holds its last synced bytes.
    void lose_power(const std::set<std::size_t>& kept, bool data_kept);
    // lose_power() keeping every change: only the process is gone.
    void end_processes();
    // The volume unmounted and mounted again as a FAT volume is (under
    // FUSE): every process's handles and locks gone with every change kept,
    // every file numbered anew in the order of its names, so that a file
    // under a name gets the number the name's file had before, and from
    // then on modification times in FAT's 2-second steps. The disk keeps no
    // birth times in any case.
    void remount();

    int open_read(const std::string& path, FileInfo& info) override;
    int create_work(const std::string& path) override;
    int create_unnamed_work(const std::string& path) override;
    long read(int h, void* buf, std::size_t n) override;
    long write(int h, const void* buf, std::size_t n) override;
    bool next_data(int h, std::uint64_t offset, std::uint64_t& data_at) override;
    bool sync(int h) override;
    bool close(int h) override;
    bool remove(const std::string& path) override;
    bool rename(const std::string& from, const std::string& to) override;
    bool exchange(const std::string& a, const std::string& b) override;
    bool hard_link(const std::string& from, const std::string& to) override;
    bool rename_noreplace(const std::string& from, const std::string& to) override;
    bool stat(const std::string& path, FileInfo& info) override;
    bool may_write(const std::string& path) override;
    std::uint32_t effective_user() override { return euid_; }
    bool sync_dir(const std::string& dir) override;
    Resolve resolve(const std::string& dir, const std::string& name, std::string& found) override;
    int lock_dir(const std::string& dir) override;
    std::unique_ptr<FileServices> open_directory(const std::string& dir) override;

private:
    using Node = MemoryFile;
    using Entries = std::map<std::string, std::shared_ptr<Node>>;
    // One change of entries: each name bound to a file, or removed (null).
    struct Change {
        std::string what;
        std::string dir;
        std::vector<std::pair<std::string, std::shared_ptr<Node>>> entries;
    };
    void note_change(const std::string& what, std::vector<std::pair<std::string, std::shared_ptr<Node>>> entries);

    // "a/./b", "./a/b" and "a//b" all become "a/b"; "." and "" become "".
    static std::string normal(const std::string& path);
    // The path as its entry is listed: `normal_path` itself, or where names
    // are found blind to case, the spelling of the entry that matches it.
    std::string listed(const std::string& normal_path) const;
    bool is_dir(const std::string& normal_path) const;
    FileInfo info_of(const Node& node) const override;
    void changed(Node& node) override { node.ctime = clock_++; }

    Entries nodes_;
    Entries synced_entries_;  // the entries as of their directory's last sync
    std::vector<Change> unsynced_;
    std::set<std::string> dirs_;
    std::uint32_t euid_ = 1000;
    bool exchange_supported_ = true;
    bool case_blind_ = false;
    bool links_supported_ = true;
    bool unnamed_supported_ = true;
    bool coarse_times_ = false;  // since a remount(): times in 2-second steps
    bool sparse_ = false;
};

}  // namespace plat
