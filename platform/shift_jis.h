// The byte rules of Shift_JIS that names, messages and texts share: which
// bytes begin a two-byte character, and the ASCII letter case. a..z and
// A..Z are one letter when they stand as single-byte characters, while the
// byte after a lead byte is the second half of a two-byte character and
// keeps its value (テ is 83 65, and 83 45 is another character, ウ).
#pragma once

#include <cstdint>

namespace plat {

// A first byte of a two-byte Shift_JIS character.
constexpr bool is_sjis_lead_byte(std::uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The bytes the Unicode character `u` takes in code page 932: 1 for ASCII
// and half-width katakana, 2 for a two-byte character, 0 for one it lacks.
// Only characters that come back as themselves count: U+00A5, which the
// code page writes as the backslash, has none.
int cp932_length(char32_t u);

// ASCII letter case of one byte; every other byte stays as it is.
constexpr std::uint8_t ascii_upper(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 0x20) : c;
}
constexpr std::uint8_t ascii_lower(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c + 0x20) : c;
}

static_assert(!is_sjis_lead_byte(0x80) && is_sjis_lead_byte(0x81) && is_sjis_lead_byte(0x9F));
static_assert(!is_sjis_lead_byte(0xA0) && !is_sjis_lead_byte(0xDF) && is_sjis_lead_byte(0xE0));
static_assert(is_sjis_lead_byte(0xFC) && !is_sjis_lead_byte(0xFD));
static_assert(ascii_upper('a') == 'A' && ascii_upper('z') == 'Z' && ascii_upper('{') == '{' && ascii_upper('A') == 'A');
static_assert(ascii_lower('A') == 'a' && ascii_lower('@') == '@' && ascii_lower(0xC1) == 0xC1);

}  // namespace plat
