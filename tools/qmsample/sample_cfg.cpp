#include "sample.h"

namespace sample {

Bytes make_cfg() {
    Bytes b = header();
    fill(b, 828, 1);  // section 1
    fill(b, 48, 2);   // section 2
    fill(b, 68, 3);   // record A
    fill(b, 176, 4);  // section 4
    // Code table: codes of the old numbering, and a few that have no new one.
    static const std::uint16_t first[] = {1001, 1018, 1101, 1127, 1019, 0, 101, 65535};
    for (int i = 0; i < 79; ++i) {
        put_u16(b, i < 8 ? first[i] : static_cast<std::uint16_t>(i % 2 ? 1001 + i % 18 : 1101 + i % 27));
    }
    fill(b, 34, 6);   // section 6
    fill(b, 122, 7);  // record B
    fill(b, 9, 8);    // section 8
    return b;
}

}  // namespace sample
