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
    std::size_t stop_at = 0;  // no_full_width: the offset of the byte
};

// What the kernels give: the rewrite alone, without the UTF-8 rule.
inline ModelResult model_widen_bytes(const std::string& in) {
    ModelResult r;
    auto emit = [&](std::uint8_t b) {
        if (b == 0x0A) r.out.push_back('\r');
        r.out.push_back(static_cast<char>(b));
    };
    bool after_lead = false;
    for (std::size_t at = 0; at < in.size(); ++at) {
        const auto c = static_cast<std::uint8_t>(in[at]);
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
                r.stop_at = at;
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

// What qmwide says on standard error of the text `in` of the file `name`:
// where a byte without a full-width form stands (its offset from 0 and its
// line, one more than the LFs before it, where the file can be read again:
// `with_line`), or how many bytes after the first Ctrl-Z were left out
// unless they are all Ctrl-Z; nothing else.
inline std::string model_notes(const std::string& name, const std::string& in, bool with_line = true) {
    const ModelResult r = model_widen(in);
    static const char HEX[] = "0123456789ABCDEF";
    if (r.end == qmwide::WidenEnd::no_full_width) {
        std::size_t line = 1;
        for (std::size_t i = 0; i < r.stop_at; ++i) line += in[i] == '\n' ? 1U : 0U;
        const auto b = static_cast<std::uint8_t>(in[r.stop_at]);
        return "qmwide: " + name + ": byte " + std::to_string(r.stop_at) +
               (with_line ? " (line " + std::to_string(line) + ")" : "") + ": 0x" + HEX[b >> 4] + HEX[b & 0xF] +
               " has no full-width form\n";
    }
    const std::size_t mark = in.find('\x1A');
    if (r.end != qmwide::WidenEnd::text_end || mark == std::string::npos ||
        in.find_first_not_of('\x1A', mark) == std::string::npos)
        return "";
    const std::size_t after = in.size() - mark - 1;
    return "qmwide: " + name + ": " + std::to_string(after) + (after == 1 ? " byte" : " bytes") +
           " after the end-of-text mark at byte " + std::to_string(mark) + (after == 1 ? " was" : " were") +
           " left out\n";
}

}  // namespace widetest
