#include "console.h"

#include <cerrno>
#include <unistd.h>

namespace plat {

void StdoutConsole::write(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

Console& stdout_console() {
    static StdoutConsole console;
    return console;
}

}  // namespace plat
