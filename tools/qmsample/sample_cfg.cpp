#include "converter/cfg_layout.h"
#include "sample.h"

namespace sample {

Bytes make_cfg() {
    Bytes b = header();
    unsigned seed = 0;
    for (const qmconv::CfgSection& section : qmconv::CFG_SECTIONS) {
        ++seed;
        if (section.kind != qmconv::CfgSectionKind::code_table) {
            fill(b, section.old_size, seed);
            continue;
        }
        // Codes of the old numbering, and a few that have no new one.
        static const std::uint16_t first[] = {1001, 1018, 1101, 1127, 1019, 0, 101, 65535};
        for (std::size_t i = 0; i < qmconv::CFG_CODE_COUNT; ++i) {
            put_u16(b, i < 8 ? first[i] : static_cast<std::uint16_t>(i % 2 ? 1001 + i % 18 : 1101 + i % 27));
        }
    }
    return b;
}

}  // namespace sample
