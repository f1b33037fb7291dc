// The rules of file names both systems' file services share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shift_jis.h"

namespace plat {

// How the bytes of a name are read.
enum class NameEncoding {
    // A lead byte and the byte after it are one character (shift_jis.h),
    // whose second byte may have the value of an ASCII letter or '\'.
    shift_jis,
    // UTF-8 (WTF-8 on Windows): no byte of a character beyond ASCII has
    // the value of an ASCII character.
    utf8,
};

// Whether the user's locale is UTF-8. Names follow the locale as messages
// do, so start_program sets this from the decision that gives the console
// its encoding; until then, and in a locale of any other character set,
// names the user gives as bytes are Shift_JIS.
void set_utf8_locale(bool utf8);
bool utf8_locale();

// True when `bytes` are well-formed UTF-8: no stray continuation byte, no
// overlong form, no surrogate, nothing beyond U+10FFFF.
bool is_utf8(std::string_view bytes);

// How `name` is read. Where names are the user's bytes (POSIX): as UTF-8
// in a UTF-8 locale when it is well-formed UTF-8, as Shift_JIS otherwise.
// Where the system gives names in Unicode (Windows, a page): as UTF-8.
NameEncoding name_encoding(std::string_view name);
// The same in a locale that is UTF-8 or not, whatever this run's.
NameEncoding name_encoding(std::string_view name, bool utf8_locale);

// A byte that begins a two-byte character of a name read as `encoding`.
constexpr bool is_name_lead_byte(std::uint8_t c, NameEncoding encoding) {
    return encoding == NameEncoding::shift_jis && is_sjis_lead_byte(c);
}

// How many bytes `name` takes in Shift_JIS, read as `encoding`: so a name
// that fitted the limits of DOS fits them under every encoding. Shift_JIS
// bytes count as they are. A UTF-8 character counts as its code page 932
// form (1 or 2 bytes). One the code page lacks, which no DOS name held,
// counts as its UTF-8 bytes (2 to 4, never fewer than any character DOS
// had), and so does any byte that is no part of a well-formed character.
std::size_t shift_jis_length(std::string_view name, NameEncoding encoding);

// True when a and b differ only in ASCII letter case, each read as its
// encoding gives (name_encoding): the byte after a Shift_JIS lead byte
// belongs to a two-byte character and is compared exactly. (Two names that
// differ only in ASCII letters are both UTF-8 or both not, so they are
// always read alike.)
bool equal_ignoring_ascii_case(const std::string& a, const std::string& b);

// True when a and b are equal ignoring ASCII case as a run in some locale
// reads them: for names a run in another locale may have matched, such as
// those of a set journal left for the next run.
bool equal_ignoring_ascii_case_in_any_locale(const std::string& a, const std::string& b);

// The same name with every single-byte ASCII letter in the other case (the
// second byte of a two-byte character kept): a spelling that a lookup blind
// to case finds and one that tells case apart does not. The name itself
// when it has no such letter.
std::string with_ascii_case_swapped(const std::string& name);

// The directory part of a path, up to and including its last '/', or "."
// when it has none; the form the directory operations above take.
std::string directory_of(const std::string& path);

// A name of an entry of the directory itself: not empty, not "." or "..",
// and without any of the system's directory separators.
bool is_plain_name(const std::string& name);

// A suffix that makes a backup's name a name of the same directory, apart
// from its file's: not empty, no directory separator, and not dots and
// spaces alone, which Windows drops from a name's end (it would name the
// file itself) and which on their own are "." and "..".
bool is_backup_suffix(const std::string& suffix);

}  // namespace plat
