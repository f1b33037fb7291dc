// Standard output on Windows. The catalogue's texts are Shift_JIS and the
// names WTF-8 (wtf8.h). A console whose output code page is 932 gets
// Shift_JIS; any other console gets UTF-16, so the texts read correctly
// everywhere; redirected output gets the catalogue's bytes as they are,
// names in code page 932. A line end on a console is CR LF.
#include "console.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "wtf8.h"

namespace plat {

namespace {

constexpr UINT CP_SHIFT_JIS = 932;

enum class Sink { shift_jis_console, wide_console, bytes };

// GetConsoleMode fails on a handle that is no console, which is how a file or pipe is told apart.
// Each write asks again, so a code page changed between two writes is followed.
Sink sink_of(HANDLE out) {
    DWORD mode = 0;
    if (!::GetConsoleMode(out, &mode)) return Sink::bytes;
    return ::GetConsoleOutputCP() == CP_SHIFT_JIS ? Sink::shift_jis_console : Sink::wide_console;
}

// WriteFile may take fewer bytes than offered, so the loop goes on from what it took. An error, or
// a write that takes nothing, drops the rest without a report; without the zero test the loop
// could spin forever.
void write_bytes(HANDLE out, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD put = 0;
        const DWORD chunk = static_cast<DWORD>(bytes.size() < (1U << 30) ? bytes.size() : (1U << 30));
        if (!::WriteFile(out, bytes.data(), chunk, &put, nullptr) || put == 0) return;
        bytes.remove_prefix(put);
    }
}

void write_wide(HANDLE out, const std::wstring& text) {
    const wchar_t* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD put = 0;
        // Counted in UTF-16 units, not bytes: 10000 units go out as 4096, 4096 and 1808.
        const DWORD chunk = static_cast<DWORD>(left < 4096 ? left : 4096);
        if (!::WriteConsoleW(out, p, chunk, &put, nullptr) || put == 0) return;
        p += put;
        left -= put;
    }
}

std::wstring wide_from(UINT code_page, std::string_view bytes) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text returns before it.
    if (bytes.empty()) return {};
    // The first call only measures, the second fills a buffer of that size. As the length is
    // passed explicitly, no terminator is counted in n.
    const int n = ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

std::wstring wide_from_name(std::string_view name) {
    const std::u16string u = utf16_from_wtf8(name);
    // wchar_t is 16 bits wide on Windows, so the units are copied one for one, surrogates
    // included.
    return std::wstring(u.begin(), u.end());
}

// A character that code page 932 lacks becomes '?', not a look-alike.
std::string shift_jis_from(const std::wstring& text) {
    if (text.empty()) return {};
    // Both calls must pass the same flags and text, or n would not fit what the second one writes.
    const int n = ::WideCharToMultiByte(CP_SHIFT_JIS, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_SHIFT_JIS, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

std::string with_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        // A byte-wise search works for Shift_JIS too: the second byte of a two-byte character is
        // 0x40 or above, never 0x0A.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::wstring with_crlf(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size() + 4);
    for (wchar_t c : text) {
        if (c == L'\n') out += L'\r';
        out += c;
    }
    return out;
}

}  // namespace

void StdoutConsole::write(std::string_view bytes) {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    // A process may have no standard output; the text is then dropped silently.
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    switch (sink_of(out)) {
    case Sink::bytes:
        write_bytes(out, bytes);
        return;
    case Sink::shift_jis_console:
        write_bytes(out, with_crlf(bytes));
        return;
    case Sink::wide_console:
        // Decoded as code page 932 whatever the console's own code page is, since that is the
        // encoding of the incoming bytes.
        write_wide(out, with_crlf(wide_from(CP_SHIFT_JIS, bytes)));
        return;
    }
}

// Names take the opposite route to write(): UTF-16 first, then down to code page 932 for two of
// the sinks. Only the wide console shows characters which that code page lacks.
void StdoutConsole::write_name(std::string_view name) {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    switch (sink_of(out)) {
    case Sink::bytes:
        write_bytes(out, shift_jis_from(wide_from_name(name)));
        return;
    case Sink::shift_jis_console:
        write_bytes(out, with_crlf(shift_jis_from(wide_from_name(name))));
        return;
    case Sink::wide_console:
        write_wide(out, with_crlf(wide_from_name(name)));
        return;
    }
}

Console& stdout_console() {
    // Built on the first call; later calls return the same object.
    static StdoutConsole console;
    return console;
}

}  // namespace plat
