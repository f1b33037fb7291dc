// The letter-case rule of file names: a..z and A..Z are one letter when
// they stand as single-byte characters, while the byte after a Shift_JIS
// lead byte is the second half of a two-byte character and keeps its value
// (テ is 83 65, and 83 45 is another character, ウ).
#pragma once

#include <cstdint>

namespace plat {

// A first byte of a two-byte Shift_JIS character.
constexpr bool is_sjis_lead_byte(std::uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Whether the tools' file names are Shift_JIS bytes, as on the original
// system. On Windows they are WTF-8 (wtf8.h), where no byte of a character
// beyond ASCII is an ASCII letter, '/' or a backslash: no byte there is a lead byte.
#ifdef _WIN32
inline constexpr bool NAMES_ARE_SHIFT_JIS = false;
#else
inline constexpr bool NAMES_ARE_SHIFT_JIS = true;
#endif

// A byte that begins a two-byte character of a file name.
constexpr bool is_name_lead_byte(std::uint8_t c) { return NAMES_ARE_SHIFT_JIS && is_sjis_lead_byte(c); }

static_assert(!is_sjis_lead_byte(0x80) && is_sjis_lead_byte(0x81) && is_sjis_lead_byte(0x9F));
static_assert(!is_sjis_lead_byte(0xA0) && !is_sjis_lead_byte(0xDF) && is_sjis_lead_byte(0xE0));
static_assert(is_sjis_lead_byte(0xFC) && !is_sjis_lead_byte(0xFD));

}  // namespace plat
