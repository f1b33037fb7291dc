/*
 * Converts names between UTF-16 and WTF-8 one character at a time: each public function decodes a
 * code point into a char32_t and hands it to the append helper for the other encoding. Neither
 * direction reports failure. A lone surrogate passes through both ways, while bytes that cannot be
 * decoded turn into U+FFFD.
 */
#include "wtf8.h"

#include <cstdint>

namespace plat {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Expects c to be at most 0x10FFFF. Lone surrogates take the three-byte branch like any other
// value there: 0xD800 gives ED A0 80.
void append_code_point(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
        return;
    }
    // The 20 bits left are split ten and ten: U+1F600 leaves 0xF600, which gives 0xD83D and
    // 0xDE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

}  // namespace

std::string wtf8_from_utf16(std::u16string_view text) {
    std::string out;
    // Only a lower bound, since one unit can need three bytes; the string grows as needed.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A pair is one character; a surrogate on its own is kept as it is.
        if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        append_code_point(out, c);
    }
    return out;
}

std::u16string utf16_from_wtf8(std::string_view text) {
    std::u16string out;
    // Enough for any input, because no byte yields more than one unit.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t len = 0;
        char32_t c = 0;
        // Smallest value that needs this length; a smaller result is an overlong form and is
        // refused below.
        char32_t min = 0;
        if (lead < 0x80) {
            len = 1, c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            len = 2, c = lead & 0x1FU, min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            len = 3, c = lead & 0x0FU, min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            len = 4, c = lead & 0x07U, min = 0x10000;
        }
        // The length is checked before the loop reads any continuation byte.
        bool ok = len != 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<std::uint8_t>(text[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (b & 0x3FU);
        }
        if (!ok || c < min || c > 0x10FFFF) {
            out += static_cast<char16_t>(REPLACEMENT);
            // Skips one byte, not len, so a good character after a broken lead survives: E3 41
            // gives U+FFFD and then 'A'.
            ++i;
            continue;
        }
        append_utf16(out, c);
        i += len;
    }
    return out;
}

}  // namespace plat
