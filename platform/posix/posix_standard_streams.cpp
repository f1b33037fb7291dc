// Standard input and output on POSIX systems: file descriptors 0 and 1.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/standard_streams.h"

namespace plat {

// A short count goes back as it is, 0 at the end of input; only a read that a signal interrupted
// before any byte came is tried again.
long read_standard_input(void* buf, std::size_t n, int& error) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buf, n);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        error = errno;
        return -1;
    }
}

long write_standard_output(const void* buf, std::size_t n, int& error) {
    const auto* p = static_cast<const unsigned char*>(buf);
    std::size_t left = n;
    while (left > 0) {
        const ssize_t put = ::write(STDOUT_FILENO, p, left);
        if (put < 0 && errno == EINTR) continue;
        // A count of 0 would leave `left` unchanged and the loop could spin, so it ends the call
        // as ENOSPC, errno having no value for it.
        if (put <= 0) {
            error = put < 0 ? errno : ENOSPC;
            return -1;
        }
        // A pipe may take only part of the bytes: of 10 with 4 written, the next round offers 6
        // from p + 4, so a return of n means all were written.
        p += put;
        left -= static_cast<std::size_t>(put);
    }
    return static_cast<long>(n);
}

int open_named_input(const std::string& name, bool& regular, int& error) {
    // Blocks on a FIFO until it has a writer, as cat does.
    int fd = -1;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // `st` starts zeroed, so a failed fstat does not look like a directory and errno is
        // chosen; it is read before close() can change it.
        error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return -1;
    }
    regular = S_ISREG(st.st_mode);
    return fd;
}

long read_named_input(int fd, void* buf, std::size_t n, int& error) {
    for (;;) {
        const ssize_t got = ::read(fd, buf, n);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        error = errno;
        return -1;
    }
}

bool seek_named_input(int fd, std::uint64_t offset, int& error) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
    error = errno;
    return false;
}

void close_named_input(int fd) { ::close(fd); }

}  // namespace plat
