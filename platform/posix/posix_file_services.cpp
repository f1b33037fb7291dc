// File services over POSIX *at() calls relative to a base directory.
#include "platform/posix/posix_file_services.h"
#include "platform/file_names.h"
#include "platform/posix/work_file_registry.h"
#include "platform/shift_jis.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace plat {

namespace {

void fill_info(const struct stat& st, FileInfo& info);

// stat() and the identities that outlast a remount: the birth time and
// the mount, where the file system and kernel report them (statx); 0 where
// not.
bool stat_at(int dir_fd, const char* path, int flags, FileInfo& info) {
    struct statx stx {};
    if (::statx(dir_fd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID, &stx) ==
        0) {
        info.mode = stx.stx_mode;
        info.dev = ::makedev(stx.stx_dev_major, stx.stx_dev_minor);
        info.ino = stx.stx_ino;
        info.size = stx.stx_size;
        info.mtime_ns = static_cast<std::int64_t>(stx.stx_mtime.tv_sec) * 1000000000 + stx.stx_mtime.tv_nsec;
        info.atime_ns = static_cast<std::int64_t>(stx.stx_atime.tv_sec) * 1000000000 + stx.stx_atime.tv_nsec;
        info.ctime_ns = static_cast<std::int64_t>(stx.stx_ctime.tv_sec) * 1000000000 + stx.stx_ctime.tv_nsec;
        info.birth_ns = (stx.stx_mask & STATX_BTIME) != 0
                            ? static_cast<std::int64_t>(stx.stx_btime.tv_sec) * 1000000000 + stx.stx_btime.tv_nsec
                            : 0;
        info.mount_id = (stx.stx_mask & STATX_MNT_ID) != 0 ? stx.stx_mnt_id : 0;
        info.nlink = stx.stx_nlink;
        info.uid = stx.stx_uid;
        info.gid = stx.stx_gid;
        info.is_regular = S_ISREG(stx.stx_mode);
        info.is_directory = S_ISDIR(stx.stx_mode);
        return true;
    }
    if (errno != ENOSYS) return false;
    struct stat st {};
    const int rc = (flags & AT_EMPTY_PATH) != 0 ? ::fstat(dir_fd, &st) : ::fstatat(dir_fd, path, &st, flags);
    if (rc != 0) return false;
    info = FileInfo{};
    fill_info(st, info);
    return true;
}

void fill_info(const struct stat& st, FileInfo& info) {
    info.mode = st.st_mode;
    info.dev = st.st_dev;
    info.ino = st.st_ino;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    info.atime_ns = static_cast<std::int64_t>(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec;
    info.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    info.nlink = st.st_nlink;
    info.uid = st.st_uid;
    info.gid = st.st_gid;
    info.is_regular = S_ISREG(st.st_mode);
    info.is_directory = S_ISDIR(st.st_mode);
}

int open_dir_at(int base, const std::string& dir) {
    return ::openat(base, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The names of an open file's extended attributes; false on an error other
// than a file system without them.
bool xattr_names(int h, std::vector<std::string>& names) {
    names.clear();
    for (;;) {
        ssize_t size = ::flistxattr(h, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;
        std::string list(static_cast<std::size_t>(size), '\0');
        ssize_t got = size == 0 ? 0 : ::flistxattr(h, list.data(), list.size());
        if (got < 0) {
            if (errno == ERANGE) continue;  // the list grew in between
            return false;
        }
        list.resize(static_cast<std::size_t>(got));
        for (std::size_t at = 0; at < list.size();) {
            std::size_t end = list.find('\0', at);
            if (end == std::string::npos) end = list.size();
            if (end > at) names.push_back(list.substr(at, end - at));
            at = end + 1;
        }
        return true;
    }
}

bool xattr_value(int h, const std::string& name, std::string& value) {
    for (;;) {
        ssize_t size = ::fgetxattr(h, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.assign(static_cast<std::size_t>(size), '\0');
        ssize_t got = size == 0 ? 0 : ::fgetxattr(h, name.c_str(), value.data(), value.size());
        if (got < 0) {
            if (errno == ERANGE) continue;
            return false;
        }
        value.resize(static_cast<std::size_t>(got));
        return true;
    }
}

// An error that says the file system has no such thing at all.
bool is_unsupported(int error) { return error == ENOSYS || error == ENOTSUP; }

bool has_xattr(const std::vector<std::pair<std::string, std::string>>& xattrs, const std::string& name) {
    return std::any_of(xattrs.begin(), xattrs.end(), [&](const auto& x) { return x.first == name; });
}

// The same attributes with the same values, in whatever order listed.
bool same_xattrs(std::vector<std::pair<std::string, std::string>> a,
                 std::vector<std::pair<std::string, std::string>> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

}  // namespace

PosixFileServices::PosixFileServices() : base_fd_(AT_FDCWD), owns_base_(false) {}

PosixFileServices::PosixFileServices(const std::string& base_dir)
    : base_fd_(::open(base_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), owns_base_(true) {}

PosixFileServices::PosixFileServices(int fd, Owned) : base_fd_(fd), owns_base_(true) {}

std::unique_ptr<PosixFileServices> PosixFileServices::over_descriptor(int dir_fd) {
    return std::unique_ptr<PosixFileServices>(new PosixFileServices(dir_fd, Owned{}));
}

PosixFileServices::~PosixFileServices() {
    if (owns_base_ && base_fd_ >= 0) {
        work_files::drop_directory(base_fd_);
        ::close(base_fd_);
    }
}

template <typename T>
T PosixFileServices::noted(T result) {
    error_ = errno;
    return result;
}

int PosixFileServices::open_read(const std::string& path, FileInfo& info) {
    // Neither a link nor a FIFO or device is waited on or followed: the
    // descriptor's own type decides, and only after it is open.
    int fd = ::openat(base_fd_, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return noted(-1);
    if (!stat_at(fd, "", AT_EMPTY_PATH, info)) {
        error_ = errno;
        ::close(fd);
        return -1;
    }
    if (info.is_regular) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

int PosixFileServices::create_work(const std::string& path) {
    // What is under the name goes only when it is ours and no directory: a
    // file an earlier run left (with a second link when that is its backup:
    // removing one name of several loses nothing), or a link, FIFO or the
    // like (removed, never followed or opened); what another user put there
    // is not ours to remove.
    struct stat st {};
    if (::fstatat(base_fd_, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
            error_ = EEXIST;
            return -1;
        }
        if (::unlinkat(base_fd_, path.c_str(), 0) != 0 && errno != ENOENT) return noted(-1);
    } else if (errno != ENOENT) {
        return noted(-1);
    }
    // A signal between the create and the note of it would leave the file:
    // the ones that clean up wait until both are done.
    const work_files::SignalsHeld held;
    int fd = ::openat(base_fd_, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return noted(-1);
    work_files::add(base_fd_, path.c_str());
    return fd;
}

int PosixFileServices::create_unnamed_work(const std::string& path) {
    // What create_work would refuse under the name, refused alike; what it
    // would remove stays.
    struct stat st {};
    if (::fstatat(base_fd_, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
            error_ = EEXIST;
            return -1;
        }
    } else if (errno != ENOENT) {
        return noted(-1);
    }
    // The directory's write permission, an inode and the disk's space, as
    // the work file would need them, without an entry: nothing to remove
    // afterwards, and the directory's time stays.
    const std::string dir = directory_of(path);
    const int fd = ::openat(base_fd_, dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A kernel without such files takes the flag for O_DIRECTORY alone.
    if (errno == EISDIR || errno == EOPNOTSUPP) {
        error_ = EOPNOTSUPP;
        return -1;
    }
    return noted(-1);
}

long PosixFileServices::read(int h, void* buf, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(h, buf, n);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return noted(-1L);
    }
}

long PosixFileServices::write(int h, const void* buf, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(buf);
    std::size_t left = n;
    while (left > 0) {
        ssize_t put = ::write(h, p, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            return noted(-1L);
        }
        if (put == 0) {
            error_ = ENOSPC;
            return -1;
        }
        p += put;
        left -= static_cast<std::size_t>(put);
    }
    return static_cast<long>(n);
}

bool PosixFileServices::seek_set(int h, std::uint64_t offset) {
    if (::lseek(h, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) return noted(false);
    return true;
}

bool PosixFileServices::seek_cur(int h, std::int64_t offset) {
    if (::lseek(h, static_cast<off_t>(offset), SEEK_CUR) == static_cast<off_t>(-1)) return noted(false);
    return true;
}

bool PosixFileServices::next_data(int h, std::uint64_t offset, std::uint64_t& data_at) {
    const off_t at = ::lseek(h, static_cast<off_t>(offset), SEEK_DATA);
    if (at >= 0) {
        data_at = static_cast<std::uint64_t>(at);
        return true;
    }
    if (errno == ENXIO) return noted(false);
    // No hole information on this file system: every byte counts as kept.
    data_at = offset;
    return true;
}

bool PosixFileServices::stat_open(int h, FileInfo& info) { return stat_at(h, "", AT_EMPTY_PATH, info) || noted(false); }

bool PosixFileServices::read_attributes(int h, FileAttributes& attrs) {
    struct stat st {};
    if (::fstat(h, &st) != 0) return noted(false);
    attrs = FileAttributes{};
    attrs.uid = st.st_uid;
    attrs.gid = st.st_gid;
    attrs.mode = st.st_mode & 07777;
    std::vector<std::string> names;
    if (!xattr_names(h, names)) return noted(false);
    for (const std::string& name : names) {
        std::string value;
        if (!xattr_value(h, name, value)) {
            if (errno == ENODATA) continue;  // removed since it was listed
            return noted(false);
        }
        attrs.xattrs.emplace_back(name, std::move(value));
    }
    return true;
}

bool PosixFileServices::write_attributes(int h, const FileAttributes& attrs) {
    // Only what the work file lacks is given: on a file system without
    // owners or modes (FAT gives every file the mount's, and fchown fails
    // there) the work file has them already. What counts is what the file
    // has afterwards.
    FileAttributes have;
    if (!read_attributes(h, have)) return false;
    int first_error = 0;
    auto failed_call = [&] {
        if (first_error == 0) first_error = errno;
        return errno;
    };
    struct stat st {};
    // A difference left where the file system has no such thing, or takes
    // the call and keeps nothing (ntfs-3g without permissions), is not
    // lost: no file there keeps it.
    bool owner_not_kept = false;
    if (have.uid != attrs.uid || have.gid != attrs.gid) {
        const auto uid = have.uid == attrs.uid ? static_cast<uid_t>(-1) : static_cast<uid_t>(attrs.uid);
        const auto gid = have.gid == attrs.gid ? static_cast<gid_t>(-1) : static_cast<gid_t>(attrs.gid);
        if (::fchown(h, uid, gid) != 0)
            owner_not_kept = is_unsupported(failed_call());
        else
            owner_not_kept = ::fstat(h, &st) == 0 && (st.st_uid != attrs.uid || st.st_gid != attrs.gid);
    }
    // Attributes the new file got from its directory (a default ACL) but
    // the source does not have would widen or narrow access: drop them.
    for (const auto& [name, value] : have.xattrs) {
        if (!has_xattr(attrs.xattrs, name) && ::fremovexattr(h, name.c_str()) != 0 && errno != ENODATA) failed_call();
    }
    // Read again: a change of owner clears the set-id bits.
    if (::fstat(h, &st) != 0) return noted(false);
    bool mode_not_kept = false;
    if ((st.st_mode & 07777) != attrs.mode) {
        if (::fchmod(h, attrs.mode & 07777) != 0)
            mode_not_kept = is_unsupported(failed_call());
        else
            mode_not_kept = ::fstat(h, &st) == 0 && (st.st_mode & 07777) != attrs.mode;
    }
    FileAttributes now;
    if (!read_attributes(h, now)) return false;
    for (const auto& [name, value] : attrs.xattrs) {
        if (now.xattrs.end() == std::find(now.xattrs.begin(), now.xattrs.end(), std::pair(name, value)) &&
            ::fsetxattr(h, name.c_str(), value.data(), value.size(), 0) != 0)
            failed_call();
    }
    FileAttributes got;
    if (!read_attributes(h, got)) return false;
    const bool owner_lost = (got.uid != attrs.uid || got.gid != attrs.gid) && !owner_not_kept;
    const bool mode_lost = got.mode != attrs.mode && !mode_not_kept;
    if (!owner_lost && !mode_lost && same_xattrs(got.xattrs, attrs.xattrs)) return true;
    error_ = first_error != 0 ? first_error : EPERM;
    return false;
}

bool PosixFileServices::set_times(int h, const FileTimes& times) {
    auto timespec_of = [](std::int64_t ns) {
        struct timespec t {};
        t.tv_sec = static_cast<time_t>(ns / 1000000000);
        t.tv_nsec = static_cast<long>(ns % 1000000000);
        if (t.tv_nsec < 0) {  // before the epoch
            t.tv_nsec += 1000000000;
            --t.tv_sec;
        }
        return t;
    };
    const struct timespec both[2] = {timespec_of(times.atime_ns), timespec_of(times.mtime_ns)};
    return ::futimens(h, both) == 0 || noted(false);
}

bool PosixFileServices::sync(int h) { return ::fsync(h) == 0 || noted(false); }

bool PosixFileServices::start_writeback(int h, std::uint64_t offset, std::uint64_t length) {
    return ::sync_file_range(h, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE) == 0 ||
           noted(false);
}

bool PosixFileServices::close(int h) {
    // A close interrupted by a signal has still released the descriptor on Linux.
    return ::close(h) == 0 || errno == EINTR || noted(false);
}

bool PosixFileServices::remove(const std::string& path) {
    if (::unlinkat(base_fd_, path.c_str(), 0) != 0) return noted(false);
    work_files::drop(base_fd_, path.c_str());
    return true;
}

bool PosixFileServices::rename(const std::string& from, const std::string& to) {
    if (::renameat(base_fd_, from.c_str(), base_fd_, to.c_str()) != 0) return noted(false);
    work_files::drop(base_fd_, from.c_str());
    return true;
}

bool PosixFileServices::exchange(const std::string& a, const std::string& b) {
    // Both names stay: neither is a work file left to clean up any more
    // than before.
    return ::renameat2(base_fd_, a.c_str(), base_fd_, b.c_str(), RENAME_EXCHANGE) == 0 || noted(false);
}

bool PosixFileServices::hard_link(const std::string& from, const std::string& to) {
    if (::linkat(base_fd_, from.c_str(), base_fd_, to.c_str(), 0) != 0) return noted(false);
    work_files::add(base_fd_, to.c_str());
    return true;
}

bool PosixFileServices::rename_noreplace(const std::string& from, const std::string& to) {
    if (::renameat2(base_fd_, from.c_str(), base_fd_, to.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system (or kernel) without the flag: looked at first.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return noted(false);
        struct stat there {};
        if (::fstatat(base_fd_, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            error_ = EEXIST;
            return false;
        }
        if (errno != ENOENT) return noted(false);
        if (::renameat(base_fd_, from.c_str(), base_fd_, to.c_str()) != 0) return noted(false);
    }
    work_files::drop(base_fd_, from.c_str());
    work_files::add(base_fd_, to.c_str());
    return true;
}

bool PosixFileServices::stat(const std::string& path, FileInfo& info) {
    return stat_at(base_fd_, path.c_str(), AT_SYMLINK_NOFOLLOW, info) || noted(false);
}

bool PosixFileServices::may_write(const std::string& path) {
    if (::faccessat(base_fd_, path.c_str(), W_OK, AT_EACCESS) != 0) return noted(false);
    // A file that may be written may still not be replaced: an immutable or
    // append-only one cannot be renamed over, nor can a mount point (a file
    // mounted over the name). Such a rename would fail half way through a
    // set.
    const int fd = ::openat(base_fd_, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return noted(false);
    int flags = 0;
    const bool pinned = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
    FileInfo file;
    const bool file_known = stat_at(fd, "", AT_EMPTY_PATH, file);
    ::close(fd);
    if (pinned) {
        error_ = EPERM;
        return false;
    }
    const int dfd = open_dir_at(base_fd_, directory_of(path));
    if (dfd < 0) return noted(false);
    FileInfo dir;
    const bool dir_known = stat_at(dfd, "", AT_EMPTY_PATH, dir);
    ::close(dfd);
    if (file_known && dir_known && file.mount_id != 0 && dir.mount_id != 0 && file.mount_id != dir.mount_id) {
        error_ = EXDEV;
        return false;
    }
    return true;
}

std::uint32_t PosixFileServices::effective_user() { return ::geteuid(); }

bool PosixFileServices::sync_dir(const std::string& dir) {
    int fd = open_dir_at(base_fd_, dir);
    if (fd < 0) return noted(false);
    bool ok = ::fsync(fd) == 0 || noted(false);
    ::close(fd);
    return ok;
}

Resolve PosixFileServices::resolve(const std::string& dir, const std::string& name, std::string& found) {
    int dfd = open_dir_at(base_fd_, dir);
    if (dfd < 0) return noted(Resolve::error);
    struct stat st {};
    const bool hit = ::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (hit) {
        // On a file system blind to case (FAT, exFAT, NTFS, a case-folding
        // directory) every spelling finds the file, so a hit does not show
        // how the directory lists it. Where the name in the other case is
        // not found, the directory tells case apart and lists the name as
        // given; otherwise its listing says.
        const std::string other = with_ascii_case_swapped(name);
        struct stat other_st {};
        if (other == name || (::fstatat(dfd, other.c_str(), &other_st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)) {
            ::close(dfd);
            found = name;
            return Resolve::exact;
        }
    }
    DIR* d = ::fdopendir(dfd);
    if (d == nullptr) {
        error_ = errno;
        ::close(dfd);
        return Resolve::error;
    }
    bool listed = false;
    int matches = 0;
    int same_inode = 0;
    std::string alias_of;
    errno = 0;
    while (const struct dirent* e = ::readdir(d)) {
        const std::string entry = e->d_name;
        if (entry == name) {
            listed = true;
        } else if (equal_ignoring_ascii_case(entry, name)) {
            if (matches++ == 0) found = entry;
        } else if (hit && e->d_ino == st.st_ino && entry != "." && entry != "..") {
            if (same_inode++ == 0) alias_of = entry;
        }
        errno = 0;
    }
    bool failed = errno != 0;
    if (failed) error_ = errno;
    ::closedir(d);
    if (failed) return Resolve::error;
    if (listed) {
        found = name;
        return Resolve::exact;
    }
    if (matches > 0) return matches == 1 ? Resolve::case_blind : Resolve::ambiguous;
    if (hit) {
        // Found under a name the directory does not list (a short name on
        // FAT): the entry of the same file, where one is listed.
        found = same_inode == 1 ? alias_of : name;
        return same_inode == 1 ? Resolve::case_blind : Resolve::exact;
    }
    error_ = ENOENT;
    return Resolve::not_found;
}

int PosixFileServices::lock_dir(const std::string& dir) {
    int fd = open_dir_at(base_fd_, dir);
    if (fd < 0) return noted(-1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EINTR) break;
    }
    error_ = errno;
    ::close(fd);
    return -1;
}

bool PosixFileServices::unlock_dir(int lock) {
    bool ok = ::flock(lock, LOCK_UN) == 0 || noted(false);
    return (::close(lock) == 0 || noted(false)) && ok;
}

std::unique_ptr<FileServices> PosixFileServices::open_directory(const std::string& dir) {
    int fd = open_dir_at(base_fd_, dir);
    if (fd < 0) return noted(std::unique_ptr<FileServices>());
    return over_descriptor(fd);
}

FileServices& posix_file_services() {
    static PosixFileServices services;
    return services;
}

}  // namespace plat
