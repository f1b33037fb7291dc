// The letter-case rule of file names: a..z and A..Z are one letter when
// they stand as single-byte characters, while the byte after a Shift_JIS
// lead byte is the second half of a two-byte character and keeps its value
// (テ is 83 65, and 83 45 is another character, ウ).
#pragma once

#include <cstdint>

namespace plat {

// A first byte of a two-byte Shift_JIS character.
constexpr bool is_sjis_lead_byte(std::uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

static_assert(!is_sjis_lead_byte(0x80) && is_sjis_lead_byte(0x81) && is_sjis_lead_byte(0x9F));
static_assert(!is_sjis_lead_byte(0xA0) && !is_sjis_lead_byte(0xDF) && is_sjis_lead_byte(0xE0));
static_assert(is_sjis_lead_byte(0xFC) && !is_sjis_lead_byte(0xFD));

}  // namespace plat
