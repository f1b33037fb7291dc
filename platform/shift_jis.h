// The byte rules of Shift_JIS that names, messages and texts share: which
// bytes begin a two-byte character, and the ASCII letter case. a..z and
// A..Z are one letter when they stand as single-byte characters, while the
// byte after a lead byte is the second half of a two-byte character and
// keeps its value (テ is 83 65, and 83 45 is another character, ウ).
#pragma once

#include <cstdint>

#include "system_names.h"

namespace plat {

// A first byte of a two-byte Shift_JIS character.
constexpr bool is_sjis_lead_byte(std::uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// A byte that begins a two-byte character of a file name: a Shift_JIS lead
// byte where names are Shift_JIS bytes, none where they are WTF-8.
constexpr bool is_name_lead_byte(std::uint8_t c) { return NAMES_ARE_SHIFT_JIS && is_sjis_lead_byte(c); }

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
