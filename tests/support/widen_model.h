// The rewrite of a text, byte by byte, as the widener's definition states
// it: the model the tests and the fuzz target compare the block loops with.
#pragma once

#include <cstdint>
#include <string>

#include "widener/sjis.h"
#include "widener/widen_text.h"

namespace widetest {

// The rewrite byte by byte, as the tool's definition states it: reading
// drops every CR and stops at the first Ctrl-Z, writing puts a CR before
// every LF; a lead byte takes the next byte along unseen.
struct ModelResult {
    qmwide::WidenEnd end = qmwide::WidenEnd::text_end;
    std::string out;
};

inline ModelResult model_widen(const std::string& in) {
    ModelResult r;
    auto emit = [&](std::uint8_t b) {
        if (b == 0x0A) r.out.push_back('\r');
        r.out.push_back(static_cast<char>(b));
    };
    bool after_lead = false;
    for (char ch : in) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (c == 0x0D) continue;
        if (c == 0x1A) break;
        if (after_lead) {
            emit(c);
            after_lead = false;
        } else if (c == 0x0A) {
            emit(c);
        } else if (qmwide::sjis_byte_class[c] & qmwide::SJ_LEAD) {
            emit(c);
            after_lead = true;
        } else {
            const std::uint16_t w = qmwide::widen_char(c);
            if (w == c) {
                r.end = qmwide::WidenEnd::no_full_width;
                return r;
            }
            emit(static_cast<std::uint8_t>(w >> 8));
            emit(static_cast<std::uint8_t>(w & 0xFF));
        }
    }
    if (after_lead) r.end = qmwide::WidenEnd::eof_after_lead;
    return r;
}

}  // namespace widetest
