/*
 * Converts Shift_JIS catalogue texts to the user's encoding and owns the two standard consoles. A
 * locale name is reduced to its codeset, which picks the encoding; encode_catalogue_text() then
 * copies the bytes or decodes them one character at a time into UTF-8. What it cannot decode
 * becomes U+FFFD, so bad input shows in the line instead of stopping it.
 */
#include "platform/console.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/cp932_catalogue.h"
#include "platform/shift_jis.h"

namespace plat {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

char32_t two_byte_char(unsigned char lead, unsigned char trail) {
    const auto code = static_cast<std::uint16_t>(lead << 8 | trail);
    const auto* end = std::end(CP932_CATALOGUE_CHARS);
    // The binary search needs the table sorted by its sjis codes; a missing code lands on a
    // neighbour or the end, hence the second check.
    const auto* at = std::lower_bound(std::begin(CP932_CATALOGUE_CHARS), end, code,
                                      [](const Cp932Pair& p, std::uint16_t c) { return p.sjis < c; });
    return at != end && at->sjis == code ? at->unicode : REPLACEMENT;
}

// Writes three bytes at most, so `u` must stay below 0x10000: U+3042 gives E3 81 82.
void append_utf8(std::string& out, char32_t u) {
    auto put = [&out](unsigned v) { out.push_back(static_cast<char>(v)); };
    if (u < 0x80) {
        put(static_cast<unsigned>(u));
    } else if (u < 0x800) {
        put(0xC0 | static_cast<unsigned>(u >> 6));
        put(0x80 | static_cast<unsigned>(u & 0x3F));
    } else {
        put(0xE0 | static_cast<unsigned>(u >> 12));
        put(0x80 | static_cast<unsigned>((u >> 6) & 0x3F));
        put(0x80 | static_cast<unsigned>(u & 0x3F));
    }
}

}  // namespace

ConsoleEncoding encoding_for_codeset(std::string_view codeset) {
    std::string folded;
    for (char c : codeset) {
        if (c == '-' || c == '_') continue;
        folded.push_back(static_cast<char>(ascii_lower(static_cast<std::uint8_t>(c))));
    }
    return folded == "utf8" ? ConsoleEncoding::utf8 : ConsoleEncoding::shift_jis;
}

ConsoleEncoding encoding_for_locale_name(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return ConsoleEncoding::shift_jis;
    // Without "@" the count is huge and substr() stops at the end; "ja_JP.UTF-8@x" gives 11 - 6 =
    // 5 characters.
    return encoding_for_codeset(name.substr(dot + 1, name.find('@', dot) - (dot + 1)));
}

std::string encode_catalogue_text(std::string_view sjis, ConsoleEncoding encoding) {
    if (encoding == ConsoleEncoding::shift_jis) return std::string(sjis);
    std::string out;
    out.reserve(sjis.size() * 3 / 2);
    for (std::size_t i = 0; i < sjis.size(); ++i) {
        const auto c = static_cast<unsigned char>(sjis[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c >= 0xA1 && c <= 0xDF) {
            append_utf8(out, 0xFF61 + (c - 0xA1u));
        } else if (is_sjis_lead_byte(c) && i + 1 < sjis.size()) {
            // The trail byte is consumed even when the pair is unknown; a lead byte ending the
            // text falls to the branch below.
            append_utf8(out, two_byte_char(c, static_cast<unsigned char>(sjis[++i])));
        } else {
            append_utf8(out, REPLACEMENT);
        }
    }
    return out;
}

StandardConsole& stdout_console() {
    static StandardConsole console(StandardStream::output);
    return console;
}

Console& stderr_console() {
    static StandardConsole console(StandardStream::error);
    return console;
}

}  // namespace plat
