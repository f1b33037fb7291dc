// File services over POSIX *at() calls relative to a base directory.
#include "file_services.h"
#include "sjis_name.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

void fill_info(const struct stat& st, FileInfo& info) {
    info.mode = st.st_mode;
    info.dev = st.st_dev;
    info.ino = st.st_ino;
    info.is_regular = S_ISREG(st.st_mode);
    info.is_directory = S_ISDIR(st.st_mode);
}

int open_dir_at(int base, const std::string& dir) {
    // An empty name stands for the base itself, since openat fails on an empty path.
    return ::openat(base, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

PosixFileServices::PosixFileServices() : base_fd_(AT_FDCWD), owns_base_(false) {}

PosixFileServices::PosixFileServices(const std::string& base_dir)
    : base_fd_(::open(base_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), owns_base_(true) {}

PosixFileServices::~PosixFileServices() {
    if (owns_base_ && base_fd_ >= 0) ::close(base_fd_);
}

int PosixFileServices::open_read(const std::string& path, FileInfo* info) {
    int fd = ::openat(base_fd_, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || info == nullptr) return fd;
    struct stat st {};
    // Asking the open descriptor, not the name, makes info describe the very file that will be
    // read, even if the name is changed meanwhile.
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    fill_info(st, *info);
    return fd;
}

int PosixFileServices::create_work(const std::string& path) {
    // An old file of that name may be absent, but any other failure to remove it ends here. O_EXCL
    // then makes the open fail if the name has come back, so a handle returned is for a new file,
    // closed to other users until set_mode widens it.
    if (::unlinkat(base_fd_, path.c_str(), 0) != 0 && errno != ENOENT) return -1;
    return ::openat(base_fd_, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

long PosixFileServices::read(int h, void* buf, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(h, buf, n);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

// Returns n or -1, never a short count; after -1 part of the data may already be in the file.
long PosixFileServices::write(int h, const void* buf, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(buf);
    std::size_t left = n;
    while (left > 0) {
        ssize_t put = ::write(h, p, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (put == 0) return -1;
        p += put;
        left -= static_cast<std::size_t>(put);
    }
    return static_cast<long>(n);
}

bool PosixFileServices::seek_set(int h, std::uint64_t offset) {
    return ::lseek(h, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(-1);
}

bool PosixFileServices::seek_cur(int h, std::int64_t offset) {
    return ::lseek(h, static_cast<off_t>(offset), SEEK_CUR) != static_cast<off_t>(-1);
}

// The mask drops the file type bits that fill_info leaves in mode: 0100644 becomes 0644.
bool PosixFileServices::set_mode(int h, std::uint32_t mode) { return ::fchmod(h, mode & 07777) == 0; }

bool PosixFileServices::sync(int h) { return ::fsync(h) == 0; }

// Only starts writing out the range's changed pages and does not make them durable; that still
// takes sync.
bool PosixFileServices::start_writeback(int h, std::uint64_t offset, std::uint64_t length) {
    return ::sync_file_range(h, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE) == 0;
}

bool PosixFileServices::close(int h) {
    // A close interrupted by a signal has still released the descriptor on Linux.
    return ::close(h) == 0 || errno == EINTR;
}

bool PosixFileServices::remove(const std::string& path) { return ::unlinkat(base_fd_, path.c_str(), 0) == 0; }

bool PosixFileServices::rename(const std::string& from, const std::string& to) {
    return ::renameat(base_fd_, from.c_str(), base_fd_, to.c_str()) == 0;
}

bool PosixFileServices::stat(const std::string& path, FileInfo& info) {
    struct stat st {};
    if (::fstatat(base_fd_, path.c_str(), &st, 0) != 0) return false;
    fill_info(st, info);
    return true;
}

bool PosixFileServices::sync_dir(const std::string& dir) {
    int fd = open_dir_at(base_fd_, dir);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

Resolve PosixFileServices::resolve(const std::string& dir, const std::string& name, std::string& found) {
    int dfd = open_dir_at(base_fd_, dir);
    if (dfd < 0) return Resolve::error;
    struct stat st {};
    // Links are not followed, so a dangling link still counts as an exact match.
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        ::close(dfd);
        found = name;
        return Resolve::exact;
    }
    // From here the stream owns dfd and closedir closes it; only a failed fdopendir leaves it to
    // be closed by hand.
    DIR* d = ::fdopendir(dfd);
    if (d == nullptr) {
        ::close(dfd);
        return Resolve::error;
    }
    int matches = 0;
    // readdir returns null at the end and on an error alike; only errno tells them apart, so it
    // starts at 0.
    errno = 0;
    while (const struct dirent* e = ::readdir(d)) {
        std::string entry = e->d_name;
        if (equal_ignoring_ascii_case(entry, name)) {
            // found keeps the first match even when more follow: with README and Readme present,
            // readme gives ambiguous and whichever entry was read first.
            if (matches++ == 0) found = entry;
        }
    }
    bool failed = errno != 0;
    ::closedir(d);
    if (failed) return Resolve::error;
    if (matches == 0) return Resolve::not_found;
    return matches == 1 ? Resolve::case_blind : Resolve::ambiguous;
}

// The descriptor returned is the lock and must go to unlock_dir. Waits while another holder has
// it; each call opens the directory anew, so a second call in the same process waits too.
int PosixFileServices::lock_dir(const std::string& dir) {
    int fd = open_dir_at(base_fd_, dir);
    if (fd < 0) return -1;
    for (;;) {
        if (::flock(fd, LOCK_EX) == 0) return fd;
        if (errno != EINTR) break;
    }
    ::close(fd);
    return -1;
}

bool PosixFileServices::unlock_dir(int lock) {
    bool ok = ::flock(lock, LOCK_UN) == 0;
    // close stands first in the test so that it runs even when the unlock failed.
    return ::close(lock) == 0 && ok;
}

FileServices& posix_file_services() {
    static PosixFileServices services;
    return services;
}

}  // namespace plat
