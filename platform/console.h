// Where the tools' messages go. The catalogue texts are Shift_JIS; a
// console shows them in the encoding of the user's locale: UTF-8 when the
// locale's character set is UTF-8, the Shift_JIS bytes themselves in any
// other locale. Everything else (file names, ASCII) is written as given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

enum class ConsoleEncoding {
    shift_jis,  // the catalogue's bytes unchanged
    utf8,       // the same characters in UTF-8
};

// The encoding for a locale whose character set is `codeset` (as
// nl_langinfo(CODESET) names it): UTF-8 in any spelling gives utf8,
// everything else shift_jis.
ConsoleEncoding encoding_for_codeset(std::string_view codeset);

// The encoding for a locale named `name` (language_TERRITORY.codeset@modifier):
// that of its codeset; shift_jis when the name has none.
ConsoleEncoding encoding_for_locale_name(std::string_view name);

// The encoding the user's locale asks for (LC_ALL, LC_CTYPE, LANG): that of
// the character set nl_langinfo reports, or, when the locale named is not
// installed, that of its name. Puts the program back into the "C" locale,
// so that nothing else the program does depends on the locale.
// On Windows it is the console's instead (win32_console.cpp): utf8 for a
// console whose output code page is not 932, which StandardConsole then
// writes as UTF-16; shift_jis for a 932 console and for redirected output.
ConsoleEncoding locale_console_encoding();

// A Shift_JIS catalogue text in `encoding`. For UTF-8, single bytes below
// 0x80 stay, half-width katakana become U+FF61 to U+FF9F (half-width
// still), and two-byte characters are converted as code page 932 does.
std::string encode_catalogue_text(std::string_view sjis, ConsoleEncoding encoding);

// A file name in `encoding`. On POSIX a name is the user's bytes and stays
// as it is. On Windows names are WTF-8 (wtf8.h): utf8 keeps them, shift_jis
// gives code page 932, with '?' for a character it lacks.
std::string encode_file_name(std::string_view name, ConsoleEncoding encoding);

class Console {
public:
    explicit Console(ConsoleEncoding encoding = ConsoleEncoding::shift_jis) : encoding_(encoding) {}
    virtual ~Console() = default;

    ConsoleEncoding encoding() const { return encoding_; }
    void set_encoding(ConsoleEncoding encoding) { encoding_ = encoding; }

    // A catalogue text (Shift_JIS) in the console's encoding. Callers build
    // a whole line from such texts and file names, and write it at once.
    std::string text(std::string_view sjis) const { return encode_catalogue_text(sjis, encoding_); }
    // A file name for the same line.
    std::string name(std::string_view file_name) const { return encode_file_name(file_name, encoding_); }

    // Bytes exactly as given. A write that fails is not reported here: the
    // console notes it (write_error()), and the program's end says so.
    virtual void write(std::string_view bytes) = 0;
    // The error number of the first write that failed; 0 while none has.
    int write_error() const { return write_error_; }

protected:
    void note_write_error(int error) {
        if (write_error_ == 0) write_error_ = error;
    }

private:
    ConsoleEncoding encoding_;
    int write_error_ = 0;
};

enum class StandardStream { output, error };

// Standard output or standard error. On Windows a console gets CR LF line
// ends, and the texts as UTF-16 when the encoding is utf8 (win32_console.cpp).
class StandardConsole final : public Console {
public:
    explicit StandardConsole(StandardStream stream) : stream_(stream) {}
    void write(std::string_view bytes) override;
    // Closes the stream at the program's end, where a close can still
    // report that written bytes were lost (POSIX; elsewhere every write
    // reports its own failure). False, with the cause in write_error(),
    // when a write or the close failed; a stream closed from the start and
    // never written is no failure.
    bool close();

private:
    StandardStream stream_;
};

// Collects the output, for tests.
class StringConsole final : public Console {
public:
    using Console::Console;
    void write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};

StandardConsole& stdout_console();
// Standard error: the lines that are no result of the run (usage errors,
// notes that say more of a failure, a wait for another run).
Console& stderr_console();
// Whether standard error is a terminal (a console on Windows; never in a
// page), where a line that shows a long run's progress may be drawn.
bool standard_error_is_terminal();

}  // namespace plat
