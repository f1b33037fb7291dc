// Standard output on Windows. A console whose output code page is 932 gets
// the Shift_JIS bytes; any other console gets the texts as UTF-16
// (WriteConsoleW), so that they read correctly everywhere; a line end on a
// console is CR LF. Redirected output gets the bytes as they are: the
// catalogue's Shift_JIS, with file names in code page 932.
#include "platform/console.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/wtf8.h"

namespace plat {

namespace {

constexpr UINT CP_SHIFT_JIS = 932;

HANDLE standard_output() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

bool is_console(HANDLE out) {
    DWORD mode = 0;
    return out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode) != 0;
}

// The error number of a failed write: a full disk, a pipe closed, or EIO.
int write_failure() {
    switch (::GetLastError()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
        return EPIPE;
    default:
        return EIO;
    }
}

// 0, or the error number of a write that failed.
int write_bytes(HANDLE out, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(bytes.size() < (1U << 30) ? bytes.size() : (1U << 30));
        DWORD put = 0;
        if (!::WriteFile(out, bytes.data(), chunk, &put, nullptr)) return write_failure();
        if (put == 0) return ENOSPC;
        bytes.remove_prefix(put);
    }
    return 0;
}

int write_wide(HANDLE out, const std::u16string& text) {
    const char16_t* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(left < 4096 ? left : 4096);
        DWORD put = 0;
        if (!::WriteConsoleW(out, reinterpret_cast<const wchar_t*>(p), chunk, &put, nullptr)) return write_failure();
        if (put == 0) return EIO;
        p += put;
        left -= put;
    }
    return 0;
}

std::string with_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

ConsoleEncoding locale_console_encoding() {
    HANDLE out = standard_output();
    if (!is_console(out) || ::GetConsoleOutputCP() == CP_SHIFT_JIS) return ConsoleEncoding::shift_jis;
    return ConsoleEncoding::utf8;
}

// A character that code page 932 lacks becomes '?', not a look-alike.
std::string encode_file_name(std::string_view name, ConsoleEncoding encoding) {
    if (encoding == ConsoleEncoding::utf8 || name.empty()) return std::string(name);
    const std::u16string u16 = utf16_from_wtf8(name);
    std::u16string u;
    for (std::size_t i = 0; i < u16.size(); ++i) {
        const char16_t c = u16[i];
        if (c < 0xD800 || c > 0xDFFF) {
            u += c;
            continue;
        }
        // Code page 932 holds nothing beyond the BMP: one '?' for a pair too.
        u += u'?';
        if (c <= 0xDBFF && i + 1 < u16.size() && u16[i + 1] >= 0xDC00 && u16[i + 1] <= 0xDFFF) ++i;
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(u.data());
    const int length = static_cast<int>(u.size());
    const int n = ::WideCharToMultiByte(CP_SHIFT_JIS, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string(name.size(), '?');
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_SHIFT_JIS, WC_NO_BEST_FIT_CHARS, wide, length, out.data(), n, nullptr, nullptr);
    return out;
}

void StandardConsole::write(std::string_view bytes) {
    HANDLE out = ::GetStdHandle(stream_ == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        if (!bytes.empty()) note_write_error(EBADF);
        return;
    }
    if (!is_console(out)) {
        note_write_error(write_bytes(out, bytes));
        return;
    }
    // The encoding was chosen for this console: utf8 means UTF-16 there.
    const std::string line = with_crlf(bytes);
    note_write_error(encoding() == ConsoleEncoding::utf8 ? write_wide(out, utf16_from_wtf8(line))
                                                         : write_bytes(out, line));
}

// Every write reports its own failure: nothing is held back to the close.
bool StandardConsole::close() { return write_error() == 0; }

bool standard_error_is_terminal() { return is_console(::GetStdHandle(STD_ERROR_HANDLE)); }

}  // namespace plat
