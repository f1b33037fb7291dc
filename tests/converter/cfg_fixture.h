// A version 2.01 environment file whose bytes all differ from their
// neighbours, and the version 3.00 file it must become, laid out section by
// section.
#pragma once

#include <cstdint>
#include <utility>

#include "conv_fixture.h"
#include "converter/cfg_layout.h"

namespace convtest {

// Code-table entries: the old code and the code it must become.
inline const std::pair<std::uint16_t, std::uint16_t> CFG_CODES[] = {
    {1001, 101}, {1018, 118}, {1019, 0}, {1100, 0},  {1101, 201}, {1127, 227}, {1128, 0},
    {0, 0},      {101, 0},    {1000, 0}, {65535, 0}, {1005, 105}, {1110, 210}, {0x1A1A, 0},
};

inline std::uint16_t cfg_code(std::size_t i, bool old) {
    const auto& c = CFG_CODES[i % (sizeof CFG_CODES / sizeof CFG_CODES[0])];
    return old ? c.first : c.second;
}

inline Bytes cfg_v201() {
    const std::size_t codes_at = qmconv::cfg_v201_offset(qmconv::cfg_code_table_section());
    Bytes b = header_v201();
    for (std::size_t i = qmconv::HEADER_SIZE; i < codes_at; ++i) b.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    for (std::size_t i = 0; i < qmconv::CFG_CODE_COUNT; ++i) qmtest::put_u16(b, cfg_code(i, true));
    for (std::size_t i = b.size(); i < qmconv::CFG_V201_SIZE; ++i) b.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    return b;
}

// Section by section: copied, a record with its new word, or the codes.
inline Bytes cfg_v300_of(const Bytes& in) {
    const Bytes one("\x01\x00", 2);
    Bytes b = header_v300();
    std::size_t at = qmconv::HEADER_SIZE;
    for (const qmconv::CfgSection& s : qmconv::CFG_SECTIONS) {
        switch (s.kind) {
        case qmconv::CfgSectionKind::copied:
            b += in.substr(at, s.old_size);
            break;
        case qmconv::CfgSectionKind::widened_record:
            b += in.substr(at, s.lead) + one + in.substr(at + s.lead, s.old_size - s.lead);
            break;
        case qmconv::CfgSectionKind::code_table:
            for (std::size_t i = 0; i < qmconv::CFG_CODE_COUNT; ++i) qmtest::put_u16(b, cfg_code(i, false));
            break;
        }
        at += s.old_size;
    }
    return b;
}

}  // namespace convtest
