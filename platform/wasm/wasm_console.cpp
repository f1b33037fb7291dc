// The console in a page: the page shows every message in UTF-8. A run's
// messages go to the console the page gives it (web/page_entry.cpp); what reaches
// standard output or standard error goes to the page's loader, which
// writes it to the browser's console.
#include <cerrno>

#include <unistd.h>

#include "platform/console.h"

namespace plat {

ConsoleEncoding locale_console_encoding() { return ConsoleEncoding::utf8; }

// Names are UTF-8 already (system_names.h).
std::string encode_file_name(std::string_view name, ConsoleEncoding) { return std::string(name); }

void StandardConsole::write(std::string_view bytes) {
    const int fd = stream_ == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            note_write_error(n < 0 ? errno : ENOSPC);
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The page's streams stay open for its next run.
bool StandardConsole::close() { return write_error() == 0; }

bool standard_error_is_terminal() { return false; }

}  // namespace plat
