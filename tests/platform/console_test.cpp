// The console's encoding: which locales get UTF-8, and how a Shift_JIS
// catalogue text becomes UTF-8.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "platform/console.h"
#include "support/scratch.h"

using plat::ConsoleEncoding;

// Case and the separator make no difference: "UTF-8", "utf8" and "Utf_8" are one codeset. Anything
// else falls back to Shift_JIS, the empty name too, and "UTF-16" is there so that a match on "UTF"
// alone would fail.
TEST(ConsoleEncoding, OnlyUtf8CodesetsGetUtf8) {
    const std::pair<const char*, ConsoleEncoding> cases[] = {
        {"UTF-8", ConsoleEncoding::utf8},
        {"utf8", ConsoleEncoding::utf8},
        {"Utf_8", ConsoleEncoding::utf8},
        {"ANSI_X3.4-1968", ConsoleEncoding::shift_jis},  // the C and POSIX locales
        {"SHIFT_JIS", ConsoleEncoding::shift_jis},
        {"CP932", ConsoleEncoding::shift_jis},
        {"EUC-JP", ConsoleEncoding::shift_jis},
        {"ISO-8859-1", ConsoleEncoding::shift_jis},
        {"UTF-16", ConsoleEncoding::shift_jis},
        {"", ConsoleEncoding::shift_jis},
    };
    for (auto [codeset, want] : cases) EXPECT_EQ(plat::encoding_for_codeset(codeset), want) << codeset;
}

// The codeset is what stands between the dot and an "@" modifier, so "de_DE.UTF-8@euro" gives
// "UTF-8". Without a dot there is none, and Shift_JIS is the answer even when the whole name reads
// "UTF-8".
TEST(ConsoleEncoding, LocaleNamesByTheirCodeset) {
    const std::pair<const char*, ConsoleEncoding> cases[] = {
        {"ja_JP.UTF-8", ConsoleEncoding::utf8},      {"en_US.utf8", ConsoleEncoding::utf8},
        {"de_DE.UTF-8@euro", ConsoleEncoding::utf8}, {"ja_JP.SJIS", ConsoleEncoding::shift_jis},
        {"ja_JP.eucJP", ConsoleEncoding::shift_jis}, {"ja_JP", ConsoleEncoding::shift_jis},
        {"UTF-8", ConsoleEncoding::shift_jis},  // no codeset part
        {"C", ConsoleEncoding::shift_jis},
    };
    for (auto [name, want] : cases) EXPECT_EQ(plat::encoding_for_locale_name(name), want) << name;
}

// The locale is read from the environment and the program is left in "C".
// Locales that are not installed count by their names.
#ifndef _WIN32  // the locale is POSIX's; Windows asks the console
TEST(ConsoleEncoding, ReadsTheLocaleAndLeavesC) {
    const char* saved = std::getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer that getenv returned; after the loop
    // `saved` is only tested for null, never read through.
    const std::string restore = saved ? saved : "";
    const std::pair<const char*, ConsoleEncoding> cases[] = {
        {"C.UTF-8", ConsoleEncoding::utf8},         {"C", ConsoleEncoding::shift_jis},
        {"POSIX", ConsoleEncoding::shift_jis},      {"xx_NO.UTF-8", ConsoleEncoding::utf8},
        {"xx_NO.SJIS", ConsoleEncoding::shift_jis}, {"xx_NO", ConsoleEncoding::shift_jis},
    };
    // LC_ALL overrides LC_CTYPE and LANG, so setting it alone decides each case whatever the
    // environment holds.
    for (auto [locale, want] : cases) {
        ::setenv("LC_ALL", locale, 1);
        EXPECT_EQ(plat::locale_console_encoding(), want) << locale;
        // With a null name setlocale only reports the current locale and changes nothing.
        EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C") << locale;
    }
    // An unset variable is removed again rather than set to "", so later tests see the environment
    // as it was.
    if (saved)
        ::setenv("LC_ALL", restore.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}
#endif

TEST(ConsoleEncoding, CatalogueTextInUtf8) {
    struct Case {
        const char* what;
        qmtest::Bytes sjis;
        std::string utf8;
    };
    const Case cases[] = {
        {"ASCII stays", "IDX : -> %s\n", "IDX : -> %s\n"},
        {"half-width kana stay half-width", "\xB6\xDE\xA4", "ｶﾞ､"},
        {"two-byte characters", qmtest::to_cp932("《ペンリム》全角第１バイト"), "《ペンリム》全角第１バイト"},
        {"a 0x5C trail byte is no backslash", qmtest::to_cp932("ソース"), "ソース"},
        {"a lead byte at the end", "A\x83", "A\xEF\xBF\xBD"},
        {"bytes code page 932 leaves unused", "\xFD", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::encode_catalogue_text(c.sjis, ConsoleEncoding::utf8), c.utf8) << c.what;
        // For a Shift_JIS console the bytes pass through unchanged, even the malformed ones:
        // "A\x83" stays as it is here, while UTF-8 output gets U+FFFD for the cut character.
        EXPECT_EQ(plat::encode_catalogue_text(c.sjis, ConsoleEncoding::shift_jis), c.sjis) << c.what;
    }
}
