// The console on POSIX systems: the locale's character set, and standard
// output written as bytes.
#include <cerrno>
#include <clocale>
#include <cstdlib>

#include <langinfo.h>
#include <unistd.h>

#include "platform/console.h"

namespace plat {

ConsoleEncoding locale_console_encoding() {
    if (std::setlocale(LC_CTYPE, "") == nullptr) {
        // The locale the environment names is not installed: its name
        // still says what the terminal shows.
        for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* name = std::getenv(variable);
            if (name != nullptr && *name != '\0') return encoding_for_locale_name(name);
        }
        return ConsoleEncoding::shift_jis;
    }
    const ConsoleEncoding encoding = encoding_for_codeset(nl_langinfo(CODESET));
    std::setlocale(LC_CTYPE, "C");
    return encoding;
}

std::string encode_file_name(std::string_view name, ConsoleEncoding) { return std::string(name); }

void StandardConsole::write(std::string_view bytes) {
    const int fd = stream_ == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            note_write_error(n < 0 ? errno : ENOSPC);
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

bool StandardConsole::close() {
    const int fd = stream_ == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
    // EINTR: Linux has released the descriptor all the same. EBADF: it was
    // never open, which only a write could make a failure.
    if (::close(fd) != 0 && errno != EINTR && errno != EBADF) note_write_error(errno);
    return write_error() == 0;
}

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace plat
