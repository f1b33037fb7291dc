// The rewrite of a text, byte by byte, as the widener's definition states
// it, and the rule that refuses a text that is plainly UTF-8: the models the
// tests and the fuzz target compare the block loops and widen_text with.
#pragma once

#include <cstddef>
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

// What the kernels give: the rewrite alone, without the UTF-8 rule.
inline ModelResult model_widen_bytes(const std::string& in) {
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

// Whether the text, up to its first Ctrl-Z, is UTF-8 as RFC 3629 has it and
// holds a character of three or four bytes: decoded character by character,
// each code point checked against its shortest form, the surrogates and
// U+10FFFF.
inline bool model_plainly_utf8(const std::string& in) {
    const std::string text = in.substr(0, in.find('\x1A'));
    static const std::uint32_t SHORTEST[5] = {0, 0, 0x80, 0x800, 0x10000};
    bool long_seen = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || n > text.size() - i) return false;
        std::uint32_t code = n == 1 ? c : c & (0x7FU >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto t = static_cast<std::uint8_t>(text[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            code = code << 6 | (t & 0x3FU);
        }
        if (code < SHORTEST[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        long_seen = long_seen || n >= 3;
        i += n;
    }
    return long_seen;
}

// What widen_text gives: the rewrite, or not_shift_jis for a text that is
// plainly UTF-8, however else it would have ended.
inline ModelResult model_widen(const std::string& in) {
    ModelResult r = model_widen_bytes(in);
    if (model_plainly_utf8(in)) r.end = qmwide::WidenEnd::not_shift_jis;
    return r;
}

}  // namespace widetest
