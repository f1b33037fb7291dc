// Standard input and output on POSIX systems: file descriptors 0 and 1.
#include <cerrno>

#include <unistd.h>

#include "platform/standard_streams.h"

namespace plat {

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
        if (put <= 0) {
            // A write that returns 0 sets no errno, so ENOSPC stands in for it; trying again could
            // loop forever.
            error = put < 0 ? errno : ENOSPC;
            return -1;
        }
        // A pipe may take part of the data: of 10 bytes with 4 taken, p moves on by 4 and 6 are
        // left for the next round.
        p += put;
        left -= static_cast<std::size_t>(put);
    }
    return static_cast<long>(n);
}

}  // namespace plat
