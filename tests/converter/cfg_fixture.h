// A version 2.01 environment file whose bytes all differ from their
// neighbours, and the version 3.00 file it must become, laid out section by
// section.
#pragma once

#include <cstdint>
#include <utility>

#include "conv_fixture.h"
#include "converter/cfg.h"

namespace convtest {

// Code-table entries: the old code and the code it must become.
inline const std::pair<std::uint16_t, std::uint16_t> CFG_CODES[] = {
    {1001, 101}, {1018, 118}, {1019, 0}, {1100, 0}, {1101, 201}, {1127, 227}, {1128, 0},
    {0, 0},      {101, 0},    {1000, 0}, {65535, 0}, {1005, 105}, {1110, 210}, {0x1A1A, 0},
};

inline std::uint16_t cfg_code(std::size_t i, bool old) {
    const auto& c = CFG_CODES[i % (sizeof CFG_CODES / sizeof CFG_CODES[0])];
    return old ? c.first : c.second;
}

inline Bytes cfg_v201() {
    Bytes b = header_v201();
    for (std::size_t i = 51; i < 1171; ++i) b.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    for (std::size_t i = 0; i < 79; ++i) qmtest::put_u16(b, cfg_code(i, true));
    for (std::size_t i = 1329; i < 1494; ++i) b.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    return b;
}

inline Bytes cfg_v300_of(const Bytes& in) {
    const Bytes one("\x01\x00", 2);
    Bytes b = header_v300();
    b += in.substr(51, 828) + in.substr(879, 48);          // sections 1 and 2
    b += in.substr(927, 68) + one;                          // record A and its new word
    b += in.substr(995, 176);                               // section 4
    for (std::size_t i = 0; i < 79; ++i) qmtest::put_u16(b, cfg_code(i, false));  // section 5
    b += in.substr(1329, 34);                               // section 6
    b += in.substr(1363, 42) + one + in.substr(1405, 80);   // record B with its new word
    b += in.substr(1485, 9);                                // section 8
    return b;
}

}  // namespace convtest
