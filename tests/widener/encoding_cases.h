// Texts in other encodings than Shift_JIS, and Shift_JIS texts that look
// like them, with how qmwide must end on each: the table the in-process
// and the end-to-end tests share.
#pragma once

#include <string>
#include <vector>

#include "wide_fixture.h"

namespace widetest {

// A text in UTF-16, with a byte-order mark when `bom` is set.
inline Bytes utf16(const std::u16string& text, bool big_endian, bool bom) {
    Bytes out;
    auto put = [&](char16_t u) {
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    };
    if (bom) put(u'\uFEFF');
    for (char16_t u : text) put(u);
    return out;
}

struct EncodingCase {
    const char* what;
    Bytes text;
    qmwide::WidenEnd end;  // text_end: widened as the model says
};

inline std::vector<EncodingCase> encoding_cases() {
    using qmwide::WidenEnd;
    const Bytes BOM = "\xEF\xBB\xBF";
    // Shift_JIS 譌ｱ (E6 97 B1) is UTF-8 旱 as well.
    const Bytes LOOKS_UTF8 = sj("譌ｱ");
    Bytes long_utf8_start;  // UTF-8 past the 256 KiB read buffer, then a Shift_JIS kana
    while (long_utf8_start.size() < 300 * 1024) long_utf8_start += LOOKS_UTF8 + "abc\r\n";
    return {
        {"UTF-8 Japanese", "日本語のテキスト\r\n", WidenEnd::not_shift_jis},
        {"UTF-8 Japanese with a byte-order mark", BOM + "日本語\n", WidenEnd::not_shift_jis},
        {"UTF-8 ASCII with a byte-order mark", BOM + "ABC\r\n", WidenEnd::not_shift_jis},
        {"a byte-order mark alone", BOM, WidenEnd::not_shift_jis},
        {"UTF-8 ending in what Shift_JIS reads as a lead byte", "あ", WidenEnd::not_shift_jis},
        {"UTF-8 with a tab, which has no full-width form", "A\tあ\tB\r\n", WidenEnd::not_shift_jis},
        {"UTF-8 with a four-byte sequence", "smile \xF0\x9F\x98\x80\r\n", WidenEnd::not_shift_jis},
        {"UTF-8 up to a Ctrl-Z, anything after it", "日本\x1A\xFF\x83", WidenEnd::not_shift_jis},
        {"UTF-8 only after a Ctrl-Z", "AB\x1A日本", WidenEnd::text_end},
        {"UTF-8 with two-byte sequences only: half-width kana to Shift_JIS", "caf\xC3\xA9 \xC3\xB1",
         WidenEnd::text_end},
        {"UTF-16 LE with a byte-order mark", utf16(u"テキスト\r\n", false, true), WidenEnd::no_full_width},
        {"UTF-16 BE with a byte-order mark", utf16(u"テキスト\r\n", true, true), WidenEnd::no_full_width},
        {"UTF-16 LE without one", utf16(u"ABC 日本\r\n", false, false), WidenEnd::no_full_width},
        {"UTF-16 BE without one", utf16(u"ABC 日本\r\n", true, false), WidenEnd::no_full_width},
        {"Shift_JIS that is UTF-8 as well", LOOKS_UTF8 + "\r\n", WidenEnd::not_shift_jis},
        {"Shift_JIS with a UTF-8-like start, then a first-level kanji", LOOKS_UTF8 + sj("漢字") + "\r\n",
         WidenEnd::text_end},
        {"Shift_JIS with a UTF-8-like start past the read buffer", long_utf8_start + sj("かな\r\n"),
         WidenEnd::text_end},
        {"Shift_JIS with half-width kana pairs that are UTF-8 (C3 A9)", sj("ﾃｩﾃｨ ｶﾞｲﾄﾞ"), WidenEnd::text_end},
        {"Shift_JIS UTF-8 would cut off at the end (E3 81)", "A\xE3\x81", WidenEnd::text_end},
        // Each of the next three widens as Shift_JIS and is no UTF-8.
        {"an overlong form (E0 80 AF)", "A\xE0\x80\xAF", WidenEnd::text_end},
        {"a surrogate (ED A0 B0)",
         "\xED\xA0\xB0"
         "A",
         WidenEnd::text_end},
        {"past U+10FFFF (F4 90 A1 A1)",
         "\xF4\x90\xA1\xA1"
         "A",
         WidenEnd::text_end},
        {"Shift_JIS kana and kanji", sj("かなと漢字、ｶﾀｶﾅ\r\n"), WidenEnd::text_end},
        {"an empty text", "", WidenEnd::text_end},
        {"pure ASCII", "ABC abc 123 ~\r\n", WidenEnd::text_end},
    };
}

}  // namespace widetest
