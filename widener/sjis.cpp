/*
 * Classifies Shift_JIS bytes by feeding each byte's type into the test of the next.
 */
#include "sjis.h"

namespace qmwide {

ByteType sjis_byte_type(unsigned c, ByteType prev) {
    c &= 0xFF;
    const std::uint8_t flags = sjis_byte_class[c];
    // After a lead, 0x5C is a trail, not a single; a failed trail is not retried as a lead.
    if (prev == BYTE_LEAD) return (flags & SJ_TRAIL) ? BYTE_TRAIL : BYTE_INVALID;
    if (prev != BYTE_SINGLE && prev != BYTE_TRAIL && prev != BYTE_INVALID) return BYTE_INVALID;
    if (plat::is_sjis_lead_byte(static_cast<std::uint8_t>(c))) return BYTE_LEAD;
    if (c >= 0x20 && c <= 0x7E) return BYTE_SINGLE;
    if (flags & (SJ_KANA | SJ_KANA_PUNCT)) return BYTE_SINGLE;
    return BYTE_INVALID;
}

ByteType sjis_byte_type_at(const char* s, std::uint16_t n) {
    ByteType type = BYTE_INVALID;
    for (std::uint16_t i = 0;; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Tested before the index, so an n past the terminator never reads beyond it.
        if (c == 0) return BYTE_INVALID;
        type = sjis_byte_type(c, type);
        if (i == n) return type;
    }
}

}  // namespace qmwide
