// The words of the converter's data files: 16- and 32-bit, least
// significant byte first, whatever the byte order of the machine.
#pragma once

#include <cstdint>

namespace qmconv {

constexpr std::uint16_t load_u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

constexpr std::int16_t load_i16(const std::uint8_t* at) { return static_cast<std::int16_t>(load_u16(at)); }

constexpr std::uint32_t load_u32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

constexpr void store_u16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v & 0xFF);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

namespace little_endian_check {
constexpr std::uint8_t BYTES[] = {0x34, 0x12, 0xFE, 0xFF};
static_assert(load_u16(BYTES) == 0x1234 && load_i16(BYTES + 2) == -2 && load_u32(BYTES) == 0xFFFE1234U);
constexpr bool stores_low_byte_first() {
    std::uint8_t b[2] = {};
    store_u16(b, 0xABCD);
    return b[0] == 0xCD && b[1] == 0xAB;
}
static_assert(stores_low_byte_first());
}  // namespace little_endian_check

}  // namespace qmconv
