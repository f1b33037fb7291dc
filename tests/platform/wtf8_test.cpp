/*
 * Checks the conversion between UTF-16 and WTF-8 with two tables: pairs that must convert exactly
 * both ways, and malformed bytes that are only decoded, since U+FFFD cannot give the original
 * bytes back.
 */
#include <gtest/gtest.h>

#include "platform/wtf8.h"
#include "support/scratch.h"

// Names come from Windows as UTF-16 and must come back unchanged, lone
// surrogates included, which UTF-8 proper cannot carry.
TEST(Wtf8, EveryUtf16NameComesBackUnchanged) {
    // The literals are split before "b" because it is a hex digit, which the \x escape would take
    // in. D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, hence four bytes.
    const struct {
        const char* what;
        std::u16string utf16;
        std::string wtf8;
    } cases[] = {
        {"ASCII", u"memo.cfg", "memo.cfg"},
        {"Japanese", u"\u30BD\u30D5\u30C8.txt", "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.txt"},
        {"two bytes", u"\u00E9", "\xC3\xA9"},
        {"a surrogate pair is one character", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"a lone high surrogate",
         u"a\xD800"
         "b",
         "a\xED\xA0\x80"
         "b"},
        {"a lone low surrogate at the end", u"a\xDC00", "a\xED\xB0\x80"},
        {"low before high is two lone ones", u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qmtest::hex(plat::wtf8_from_utf16(c.utf16)), qmtest::hex(c.wtf8)) << c.what;
        EXPECT_TRUE(plat::utf16_from_wtf8(c.wtf8) == c.utf16) << c.what;
    }
}

// Each rejected byte gives its own U+FFFD, so F4 90 80 80 gives four; after 83, the 5C is still
// read as a backslash.
TEST(Wtf8, BytesThatAreNoCharacterBecomeReplacementCharacters) {
    const struct {
        const char* what;
        std::string bytes;
        std::u16string utf16;
    } cases[] = {
        {"a Shift_JIS pair", "\x83\x5C", u"\xFFFD\\"},
        {"a lead byte at the end", "a\xE3\x82", u"a\xFFFD\xFFFD"},
        {"an overlong slash", "\xC0\xAF", u"\xFFFD\xFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
    };
    for (const auto& c : cases) EXPECT_TRUE(plat::utf16_from_wtf8(c.bytes) == c.utf16) << c.what;
}
