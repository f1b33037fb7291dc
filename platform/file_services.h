// The one seam between the tools and the operating system's file services.
// Everything that crosses it is a whole-buffer transfer or a whole-file
// operation; per-byte work stays in byte_stream.h on our own buffers.
//
// Contract for every implementation:
// - Names are taken relative to the services' directory and are never
//   followed through a symbolic link in their last part: open_read and
//   stat see the link itself, so a link is refused, never followed.
// - open_read never blocks (a FIFO or device opens without waiting) and
//   always fills `info` from the opened descriptor; callers refuse anything
//   but a regular file (InStream::open does).
// - A call that fails leaves its error number (errno on POSIX) for
//   last_error(), so callers can tell "no such file" from other failures.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// What the tools need to know of a file: its type and permission bits, the
// read-only test (the owner-write bit), and its identity.
struct FileInfo {
    std::uint32_t mode = 0;  // permission bits and file type, as stat() gives
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;  // modification time, ns since the epoch
    std::int64_t atime_ns = 0;  // access time, ns since the epoch
    // Change time (of the contents or the inode: a write, a new link, an
    // attribute given, a rename), ns since the epoch, where the file system
    // keeps one (0 otherwise: Windows, the page).
    std::int64_t ctime_ns = 0;
    std::uint64_t nlink = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    // Creation time, ns since the epoch, where the file system keeps one;
    // with the inode it names a file across remounts, where dev changes.
    std::int64_t birth_ns = 0;
    // The mount the file lies on, where the system says (0 otherwise).
    std::uint64_t mount_id = 0;
    bool is_regular = false;
    bool is_directory = false;
};

// An error that says the disk, or the user's share of it, is full.
inline bool is_disk_full(int error) {
#ifdef EDQUOT
    if (error == EDQUOT) return true;
#endif
    return error == ENOSPC;
}

// An error that says the process, or the system, has as many files open as
// it may: an open refused for the limit, not for the file.
inline bool is_descriptor_limit(int error) { return error == EMFILE || error == ENFILE; }

inline bool is_read_only(const FileInfo& info) { return (info.mode & 0200U) == 0; }

// The same file with the same contents as when it was read, for a file we
// have since renamed or linked ourselves, which sets its change time:
// device, inode, size and modification time agree.
inline bool same_contents_but_ctime(const FileInfo& a, const FileInfo& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_ns == b.mtime_ns;
}
// The same, and the change time agrees where both sides know one: an edit
// in place that keeps the size and sets the modification time back (or
// lands within its granularity) still changes that.
inline bool same_contents(const FileInfo& a, const FileInfo& b) {
    return same_contents_but_ctime(a, b) && (a.ctime_ns == 0 || b.ctime_ns == 0 || a.ctime_ns == b.ctime_ns);
}
// The same file of the same size (for work files, whose time we do not record).
inline bool same_file(const FileInfo& a, const FileInfo& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size;
}

// The same tests by what outlasts an unmount, a reboot and a re-plug, for
// identities kept on the disk: the inode, size and modification time, and
// the birth time where both sides know one; never the device number, which
// such an event may change.
inline bool same_births(const FileInfo& a, const FileInfo& b) {
    return a.birth_ns == 0 || b.birth_ns == 0 || a.birth_ns == b.birth_ns;
}
inline bool same_lasting_file(const FileInfo& a, const FileInfo& b) {
    return a.ino == b.ino && a.size == b.size && same_births(a, b);
}
inline bool same_lasting_contents(const FileInfo& a, const FileInfo& b) {
    return same_lasting_file(a, b) && a.mtime_ns == b.mtime_ns;
}

// Who may do what with a file: owner, group, permission bits (set-id bits
// included) and every extended attribute (POSIX ACLs and security labels
// are extended attributes), as read from an open file.
struct FileAttributes {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint32_t mode = 0;                                   // permission and set-id bits
    std::vector<std::pair<std::string, std::string>> xattrs;  // name, value
};

inline bool is_read_only(const FileAttributes& attrs) { return (attrs.mode & 0200U) == 0; }

// The times a file keeps of its use: what set_times gives a file.
struct FileTimes {
    std::int64_t atime_ns = 0;  // access, ns since the epoch
    std::int64_t mtime_ns = 0;  // modification, ns since the epoch
};

// Result of looking a name up in a directory without regard to ASCII case.
// (clang-format takes the attribute for the start of a braced list)
// clang-format off
enum class [[nodiscard]] Resolve {
    exact,      // an entry of exactly that name exists
    case_blind, // exactly one entry equals the name ignoring ASCII case
    not_found,  // no entry matches
    ambiguous,  // several entries match ignoring case and none exactly
    error,      // the directory could not be read
};
// clang-format on

class FileServices {
public:
    virtual ~FileServices() = default;

    // Opens an existing file for reading without following a symbolic link
    // and without blocking. Returns a handle >= 0, or -1. `info` receives
    // the opened file's attributes (fstat of the descriptor).
    virtual int open_read(const std::string& path, FileInfo& info) = 0;
    // Creates a work file for writing, owner-only (0600). An existing entry
    // of that name is removed first when it is the caller's and no
    // directory: a work file an earlier run left (one of several links loses
    // nothing), or a link or FIFO, which is never followed or opened.
    // Anything else there (another user's file, a directory) stays, and the
    // create fails with EEXIST.
    virtual int create_work(const std::string& path) = 0;
    // Creates a file that has no name, for writing, in the directory of
    // `path`: what a dry run writes its would-be work file to. It meets
    // what create_work(path) would meet (an entry there that is not the
    // caller's, or a directory, is EEXIST; a directory the caller may not
    // write refuses it; it takes an inode and, as it is written, the
    // disk's space) and changes nothing there: no entry, and the
    // directory's modification time as it was. The file goes when closed.
    // Where the system or file system has no such files, -1 with
    // EOPNOTSUPP.
    virtual int create_unnamed_work(const std::string& path) = 0;
    // Reads up to n bytes. Returns the count read, 0 at end of file, -1 on error.
    virtual long read(int h, void* buf, std::size_t n) = 0;
    // Writes n bytes. Returns n, or -1 when not all of them were written
    // (a file-size limit gives -1 with EFBIG, never a signal).
    virtual long write(int h, const void* buf, std::size_t n) = 0;
    virtual bool seek_set(int h, std::uint64_t offset) = 0;
    virtual bool seek_cur(int h, std::int64_t offset) = 0;
    // The offset of the first byte at or after `offset` that the file keeps,
    // past a hole of a sparse file (bytes that read as zero and take no
    // space); `offset` itself where the system cannot tell. False with ENXIO
    // when only a hole follows, up to the end. May move the file's position.
    virtual bool next_data(int h, std::uint64_t offset, std::uint64_t& data_at) = 0;
    // The attributes of an open file.
    virtual bool stat_open(int h, FileInfo& info) = 0;
    virtual bool read_attributes(int h, FileAttributes& attrs) = 0;
    // Gives an open file what it lacks of `attrs`: owner and group
    // (fchown), then the mode (fchmod, after the owner so that set-id bits
    // stay), then the extended attributes, dropping any it has that `attrs`
    // lacks. False when the file then differs from `attrs` in something the
    // file system keeps: a file system without owners or modes (FAT, exFAT,
    // NTFS without permissions) keeps none, while an ACL or other attribute
    // the file cannot get is always a difference.
    virtual bool write_attributes(int h, const FileAttributes& attrs) = 0;
    // Gives an open file its access and modification times, as exact as
    // the file system keeps them (FAT: two seconds, and a day for access).
    virtual bool set_times(int h, const FileTimes& times) = 0;
    virtual bool sync(int h) = 0;
    // Starts writing a range of an open file to the disk without waiting
    // for it: a hint that lets the final sync find less to do. Nothing
    // depends on its result.
    virtual bool start_writeback(int h, std::uint64_t offset, std::uint64_t length) = 0;
    // Whether read(), write() and start_writeback() on a handle may be
    // called from a second thread while this one makes other calls: true
    // where the system serves each call on its own. The test doubles, which
    // count and order every call, say no, so their runs stay on one thread.
    virtual bool concurrent_transfers() const { return false; }
    virtual bool close(int h) = 0;
    virtual bool remove(const std::string& path) = 0;
    // Atomically replaces `to` with `from`.
    virtual bool rename(const std::string& from, const std::string& to) = 0;
    // Atomically swaps the files of two existing names. Where the system or
    // file system cannot, false with ENOSYS or EINVAL (callers rename then).
    virtual bool exchange(const std::string& a, const std::string& b) = 0;
    // Gives the file under `from` (a link there is not followed) the
    // second name `to`, a hard link; an entry under `to` stays, and the
    // call fails with EEXIST. Where the file system has no hard links,
    // false with EPERM, EOPNOTSUPP or EMLINK (callers copy then). Until the
    // run's first replacement (signal_cleanup.h) a signal removes the new name,
    // as it removes a work file.
    virtual bool hard_link(const std::string& from, const std::string& to) = 0;
    // Renames `from` to `to` only where `to` names nothing: an entry under
    // `to` stays, and the call fails with EEXIST. Atomic where the system
    // and file system can; elsewhere the name is looked at right before a
    // plain rename. Until the run's first replacement a signal removes the
    // new name, as it removes a work file.
    virtual bool rename_noreplace(const std::string& from, const std::string& to) = 0;
    // The attributes of the entry itself (a link is not followed).
    virtual bool stat(const std::string& path, FileInfo& info) = 0;
    // Whether the caller may write the file and replace it, by its
    // effective ids and every rule the system applies: ACLs, and no
    // immutable or append-only flag and no mount over the name.
    virtual bool may_write(const std::string& path) = 0;
    // The effective user id the files are created under.
    virtual std::uint32_t effective_user() = 0;
    // Makes a directory's entries (a rename, a new file) durable.
    virtual bool sync_dir(const std::string& dir) = 0;
    // Looks `name` up in `dir` ignoring ASCII letter case; `found` receives
    // the entry's spelling on disk for exact and case_blind.
    virtual Resolve resolve(const std::string& dir, const std::string& name, std::string& found) = 0;
    // Takes an exclusive lock on a directory without waiting: a lock handle
    // >= 0, or -1, with EWOULDBLOCK while another holds it (DirLock waits).
    virtual int lock_dir(const std::string& dir) = 0;
    virtual bool unlock_dir(int lock) = 0;
    // Services whose names are taken relative to directory `dir`, looked up
    // once now: later renames of the path do not move them elsewhere. Null
    // when the directory cannot be opened. The result uses this object and
    // must not outlive it.
    virtual std::unique_ptr<FileServices> open_directory(const std::string& dir) = 0;
    // The error number of the last call that failed.
    virtual int last_error() const = 0;
};

}  // namespace plat
