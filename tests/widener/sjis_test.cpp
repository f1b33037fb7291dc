// The Shift_JIS tables and the width mapping, checked against iconv(3)'s
// code page 932 and Unicode's own compatibility decompositions.
#include <gtest/gtest.h>
#include <unicode/unorm2.h>

#include <string>

#include "support/name_locale.h"
#include "wide_fixture.h"
#include "widener/sjis.h"
#include "widener/work_name.h"

using namespace qmwide;
using namespace widetest;

namespace {

std::string utf8_of(char32_t u) {
    std::string s;
    if (u < 0x80) {
        s += static_cast<char>(u);
    } else if (u < 0x800) {
        s += static_cast<char>(0xC0 | (u >> 6));
        s += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (u >> 12));
        s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (u & 0x3F));
    }
    return s;
}

char32_t single_code_point(const std::string& utf8) {
    // The texts here are all three-byte sequences or ASCII.
    if (utf8.size() == 1) return static_cast<unsigned char>(utf8[0]);
    if (utf8.size() != 3) return 0;
    return static_cast<char32_t>(((utf8[0] & 0x0F) << 12) | ((utf8[1] & 0x3F) << 6) | (utf8[2] & 0x3F));
}

// The compatibility decomposition of one code point, when it is one code point.
char32_t compatibility_form(char32_t u) {
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&err);
    if (U_FAILURE(err)) return 0;
    UChar out[8];
    int32_t n = unorm2_getRawDecomposition(nfkc, static_cast<UChar32>(u), out, 8, &err);
    if (U_FAILURE(err) || n != 1) return 0;
    return out[0];
}

// The character each byte must widen to, or 0 for a byte with no
// full-width form.
char32_t expected_full_width(unsigned c) {
    switch (c) {
    case 0x20:
        return 0x3000;  // ideographic space
    case 0x22:
        return 0x201D;  // closing double quotation mark
    case 0x27:
        return 0x2019;  // closing single quotation mark
    case 0x5C:
        return 0xFFE5;  // yen sign, as in JIS Roman
    case 0x60:
        return 0x2018;  // opening single quotation mark
    case 0x7E:
        return 0xFFE3;  // overline, as in JIS Roman
    case 0xDE:
        return 0x309B;  // the stand-alone voiced sound mark
    case 0xDF:
        return 0x309C;  // and semi-voiced
    }
    if (c >= 0x21 && c <= 0x7E) return 0xFF01 + (c - 0x21);
    if (c >= 0xA1 && c <= 0xDF) {
        const char32_t half = single_code_point(qmtest::from_cp932(Bytes(1, static_cast<char>(c))));
        EXPECT_EQ(half, 0xFF61 + (c - 0xA1)) << "half-width katakana " << std::hex << c;
        return compatibility_form(half);
    }
    return 0;
}

}  // namespace

TEST(WidenChar, EveryByteAgreesWithCodePage932AndUnicode) {
    for (unsigned c = 0; c < 256; ++c) {
        const std::uint16_t w = widen_char(static_cast<std::uint16_t>(c));
        const char32_t want = expected_full_width(c);
        if (want == 0) {
            EXPECT_EQ(w, c) << "byte " << std::hex << c << " has no full-width form";
            continue;
        }
        ASSERT_GE(w, 0x8140) << std::hex << c;
        const Bytes code{static_cast<char>(w >> 8), static_cast<char>(w & 0xFF)};
        EXPECT_EQ(qmtest::from_cp932(code), utf8_of(want)) << "byte " << std::hex << c << " gives " << w;
    }
    for (int c : {0x100, 0x141, 0x1A1, 0x8260, 0xFFFF}) EXPECT_EQ(widen_char(static_cast<std::uint16_t>(c)), c);
}

TEST(WidenChar, NamedCodes) {
    struct {
        std::uint16_t c, w;
    } cases[] = {{0x41, 0x8260}, {0x20, 0x8140}, {0x5C, 0x818F}, {0x7E, 0x8150}, {0x22, 0x8168},
                 {0x2D, 0x817C}, {0xA1, 0x8142}, {0xA5, 0x8145}, {0xA6, 0x8392}, {0xB0, 0x815B},
                 {0xB6, 0x834A}, {0xB7, 0x834C}, {0xDD, 0x8393}, {0xDE, 0x814A}, {0xDF, 0x814B}};
    for (const auto& k : cases) EXPECT_EQ(widen_char(k.c), k.w) << std::hex << k.c;
}

TEST(SjisByteClass, RangeByRange) {
    struct {
        unsigned first, last;
        std::uint8_t entry;
    } ranges[] = {{0x00, 0x3F, 0x00}, {0x40, 0x7E, 0x08}, {0x7F, 0x7F, 0x00}, {0x80, 0x80, 0x08}, {0x81, 0x9F, 0x0C},
                  {0xA0, 0xA0, 0x08}, {0xA1, 0xA5, 0x0A}, {0xA6, 0xDF, 0x09}, {0xE0, 0xFC, 0x0C}, {0xFD, 0xFF, 0x00}};
    unsigned covered = 0;
    for (const auto& r : ranges) {
        for (unsigned c = r.first; c <= r.last; ++c, ++covered) EXPECT_EQ(sjis_byte_class[c], r.entry) << std::hex << c;
    }
    EXPECT_EQ(covered, 256U);
}

TEST(SjisByteType, AfterEachKindOfByte) {
    struct {
        unsigned c;
        ByteType prev, want;
    } cases[] = {
        {0xA1, BYTE_SINGLE, BYTE_SINGLE},  {0xA1, BYTE_LEAD, BYTE_TRAIL},     {0x09, BYTE_SINGLE, BYTE_INVALID},
        {0x81, BYTE_TRAIL, BYTE_LEAD},     {0x81, BYTE_LEAD, BYTE_TRAIL},     {0x5C, BYTE_LEAD, BYTE_TRAIL},
        {0x2F, BYTE_LEAD, BYTE_INVALID},   {0x0A, BYTE_LEAD, BYTE_INVALID},   {0x7F, BYTE_LEAD, BYTE_INVALID},
        {0xFC, BYTE_LEAD, BYTE_TRAIL},     {0xFD, BYTE_LEAD, BYTE_INVALID},   {0x41, BYTE_INVALID, BYTE_SINGLE},
        {0x20, BYTE_TRAIL, BYTE_SINGLE},   {0x7E, BYTE_SINGLE, BYTE_SINGLE},  {0xDF, BYTE_INVALID, BYTE_SINGLE},
        {0xE0, BYTE_SINGLE, BYTE_LEAD},    {0xFC, BYTE_INVALID, BYTE_LEAD},   {0x7F, BYTE_SINGLE, BYTE_INVALID},
        {0x80, BYTE_SINGLE, BYTE_INVALID}, {0xA0, BYTE_TRAIL, BYTE_INVALID},  {0xFD, BYTE_SINGLE, BYTE_INVALID},
        {0x00, BYTE_SINGLE, BYTE_INVALID}, {0x141, BYTE_SINGLE, BYTE_SINGLE},  // only the low 8 bits count
        {0x41, 3, BYTE_INVALID},           {0x41, -2, BYTE_INVALID},
    };
    for (const auto& k : cases)
        EXPECT_EQ(sjis_byte_type(k.c, k.prev), k.want) << std::hex << k.c << " after " << k.prev;
}

TEST(SjisByteTypeAt, ScansFromTheStart) {
    struct {
        const char* s;
        std::uint16_t n;
        ByteType want;
    } cases[] = {
        {"\x83\x5C", 1, BYTE_TRAIL},       // ソ
        {"\x41\x5C", 1, BYTE_SINGLE},      //
        {"\x83\x2F", 1, BYTE_INVALID},     //
        {"\x83\x5C\x5C", 2, BYTE_SINGLE},  // ソ then a backslash
        {"\x83\x83\x5C", 2, BYTE_SINGLE},  // the second 0x83 trails the first
        {"\x83\x83\x83\x5C", 3, BYTE_TRAIL},
        {"\x83\x2F\x5C", 2, BYTE_SINGLE},  // judged afresh after an invalid byte
        {"\x83\x5C", 0, BYTE_LEAD},
        {"\x09", 0, BYTE_INVALID},
        {"\xA1", 0, BYTE_SINGLE},
        {"AB", 2, BYTE_INVALID},  // the NUL
        {"AB", 7, BYTE_INVALID},  // beyond it
        {"", 0, BYTE_INVALID},
    };
    for (const auto& k : cases) EXPECT_EQ(sjis_byte_type_at(k.s, k.n), k.want) << qmtest::hex(k.s) << " at " << k.n;
}

TEST(BuildWorkName, KeepsTheDriveAndTheWholeDirectory) {
    const std::string long_dir = [] {
        std::string d;
        for (int i = 0; i < 12; ++i) d += "folder" + std::to_string(i) + "/";
        return d;
    }();
    ASSERT_GT(long_dir.size(), 65U);
    struct {
        std::string source, want;
    } cases[] = {
        {"MEMO.TXT", "tmpfile.$$$"},
        {"B:MEMO.TXT", "B:tmpfile.$$$"},
        {"C:\\DOC\\MEMO.TXT", "C:\\DOC\\tmpfile.$$$"},
        {"..\\MEMO.TXT", "..\\tmpfile.$$$"},
        {sj("C:\\ソフト\\ソース.TXT"), sj("C:\\ソフト\\tmpfile.$$$")},
        {sj("ソース.TXT"), "tmpfile.$$$"},  // the 0x5C of ソ is no separator
        {sj("ソ\\x"), sj("ソ\\tmpfile.$$$")},
        {"doc/sub/memo.txt", "doc/sub/tmpfile.$$$"},
        {"/abs/memo.txt", "/abs/tmpfile.$$$"},
        {"../memo.txt", "../tmpfile.$$$"},
        {"doc/", "doc/tmpfile.$$$"},
        {"\x83/memo.txt", "\x83/tmpfile.$$$"},  // a '/' after a lead byte still separates
        {sj("ソ/ソ\\ソ"), sj("ソ/ソ\\tmpfile.$$$")},
        {"doc\\sub/memo.txt", "doc\\sub/tmpfile.$$$"},
        {"doc/sub\\memo.txt", "doc/sub\\tmpfile.$$$"},
        {long_dir + "memo.txt", long_dir + "tmpfile.$$$"},
    };
    for (const auto& k : cases) EXPECT_EQ(build_work_name(k.source), k.want) << qmtest::hex(k.source);
}

// In a UTF-8 locale a name that is UTF-8 has no second bytes: each '\'
// separates, even after a character whose last byte would lead in
// Shift_JIS. Any other name keeps the Shift_JIS rule.
TEST(BuildWorkName, InAUtf8LocaleUtf8NamesHaveNoSecondBytes) {
    const std::string a = "\xE3\x81\x82";  // あ; 82 leads in Shift_JIS
    struct {
        std::string source;
        bool utf8_locale;
        std::string want;
    } cases[] = {
        {a + "\\memo.txt", true, a + "\\tmpfile.$$$"},
        {a + "\\memo.txt", false, "tmpfile.$$$"},
        {"doc\\" + a + ".txt", true, "doc\\tmpfile.$$$"},
        {sj("ソース.TXT"), true, "tmpfile.$$$"},  // not UTF-8: 83 5C is ソ
        {sj("ソ\\x"), true, sj("ソ\\tmpfile.$$$")},
        {a + "/" + sj("ソ\\x"), true, a + "/" + sj("ソ\\tmpfile.$$$")},  // not UTF-8 as a whole
    };
    for (const auto& k : cases) {
        const qmtest::NameLocale locale(k.utf8_locale);
        EXPECT_EQ(build_work_name(k.source), k.want) << qmtest::hex(k.source) << " utf8 locale " << k.utf8_locale;
    }
}
