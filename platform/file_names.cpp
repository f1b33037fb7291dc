// Name helpers both systems' file services share.
#include "platform/file_names.h"

#include <cstdint>
#include <string_view>

#include "system_names.h"

namespace plat {

namespace {

bool locale_is_utf8 = false;

// The well-formed UTF-8 character at `at`: its length, with its code point
// in `u`; 0 when none begins there.
std::size_t utf8_char_at(std::string_view s, std::size_t at, char32_t& u) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t c = byte(at);
    if (c < 0x80) {
        u = c;
        return 1;
    }
    std::size_t n = 0;
    std::uint8_t low = 0x80;  // the range of the second byte
    std::uint8_t high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;   // no overlong form
        if (c == 0xED) high = 0x9F;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (at + n > s.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
    char32_t value = c & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = value << 6 | (byte(at + i) & 0x3F);
    }
    u = value;
    return n;
}

}  // namespace

void set_utf8_locale(bool utf8) { locale_is_utf8 = utf8; }
bool utf8_locale() { return locale_is_utf8; }

bool is_utf8(std::string_view bytes) {
    char32_t u = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_char_at(bytes, i, u);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

NameEncoding name_encoding(std::string_view name) { return name_encoding(name, locale_is_utf8); }

NameEncoding name_encoding(std::string_view name, bool utf8_locale) {
    if (!NAMES_ARE_SHIFT_JIS || (utf8_locale && is_utf8(name))) return NameEncoding::utf8;
    return NameEncoding::shift_jis;
}

std::size_t shift_jis_length(std::string_view name, NameEncoding encoding) {
    if (encoding == NameEncoding::shift_jis) return name.size();
    std::size_t length = 0;
    char32_t u = 0;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = utf8_char_at(name, i, u);
        const int form = n == 0 ? 0 : cp932_length(u);
        if (form > 0) {
            length += static_cast<std::size_t>(form);
            i += n;
        } else {
            // A byte of no character, or of a character without a
            // Shift_JIS form: byte by byte.
            ++length;
            ++i;
        }
    }
    return length;
}

namespace {

bool equal_ignoring_ascii_case_as(const std::string& a, const std::string& b, NameEncoding encoding) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<std::uint8_t>(a[i]);
        if (ascii_lower(x) != ascii_lower(static_cast<std::uint8_t>(b[i]))) return false;
        // The second byte of a two-byte character is compared exactly.
        if (is_name_lead_byte(x, encoding) && i + 1 < a.size()) {
            ++i;
            if (a[i] != b[i]) return false;
        }
    }
    return true;
}

}  // namespace

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
    return equal_ignoring_ascii_case_as(a, b, name_encoding(a));
}

bool equal_ignoring_ascii_case_in_any_locale(const std::string& a, const std::string& b) {
    return equal_ignoring_ascii_case_as(a, b, name_encoding(a, false)) ||
           equal_ignoring_ascii_case_as(a, b, name_encoding(a, true));
}

std::string with_ascii_case_swapped(const std::string& name) {
    const NameEncoding encoding = name_encoding(name);
    std::string swapped = name;
    for (std::size_t i = 0; i < swapped.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(swapped[i]);
        const std::uint8_t lower = ascii_lower(c);
        swapped[i] = static_cast<char>(lower != c ? lower : ascii_upper(c));
        if (is_name_lead_byte(c, encoding)) ++i;
    }
    return swapped;
}

std::string directory_of(const std::string& path) {
    // Where names are WTF-8 a separator never stands inside a character.
    const auto sep = path.find_last_of(std::string_view(DIRECTORY_SEPARATORS).substr(0, NAMES_HAVE_DRIVES ? 2 : 1));
    // A drive without a directory ("C:name") means that drive's current one.
    if (NAMES_HAVE_DRIVES && sep == std::string::npos && path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    if (sep == std::string::npos) return ".";
    return path.substr(0, sep + 1);
}

bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(DIRECTORY_SEPARATORS) == std::string::npos;
}

bool is_backup_suffix(const std::string& suffix) {
    return suffix.find_first_not_of(". ") != std::string::npos &&
           suffix.find_first_of(DIRECTORY_SEPARATORS) == std::string::npos;
}

}  // namespace plat
