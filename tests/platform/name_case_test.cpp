// The case-blind comparison of names: ASCII letters in either case match,
// the second byte of a two-byte Shift_JIS character only itself; and the
// lookup of both file services follows it. In a UTF-8 locale a name that is
// UTF-8 has no such second bytes, and its length is counted as on DOS.
#include <gtest/gtest.h>

#include "platform/file_names.h"
#include "platform/posix/posix_file_services.h"
#include "platform/testing/memory_file_services.h"
#include "support/name_locale.h"
#include "support/scratch.h"

using qmtest::Bytes;

TEST(EqualIgnoringAsciiCase, SecondBytesCompareExactly) {
    struct Case {
        Bytes a, b;
        bool equal;
    };
    const Case cases[] = {
        {"memo.cfg", "MEMO.CFG", true},
        {"Memo.Cfg", "mEMO.cFG", true},
        {"memo.cfg", "memo.cfh", false},
        {"memo.cfg", "memo.cfg ", false},
        {"[", "{", false},                                // 0x5B and 0x7B are not letters
        {"\x83\x65\x83\x58", "\x83\x45\x83\x58", false},  // テス and ウス
        {"\x83\x41", "\x83\x61", false},                  // ア and ヂ
        {"\xE0\x61", "\xE0\x41", false},
        {"\x83\x65", "\x83\x65", true},
        {"\x83\x65"
         "a",
         "\x83\x65"
         "A",
         true},  // a letter after the character folds
        {"\x83"
         "A",
         "\x83"
         "a",
         false},
        {"\x80"
         "a",
         "\x80"
         "A",
         true},  // 0x80 leads nothing
        {"\xB1"
         "a",
         "\xB1"
         "A",
         true},  // half-width katakana is one byte
        {"\xFD"
         "a",
         "\xFD"
         "A",
         true},
        {"a\x83", "A\x83", true},  // a lead byte last
        {"\x83", "\x84", false},
        {"\x83\x83"
         "a",
         "\x83\x83"
         "A",
         true},  // a lead byte as a second byte leads nothing
        {"", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::equal_ignoring_ascii_case(c.a, c.b), c.equal) << qmtest::hex(c.a) << " / " << qmtest::hex(c.b);
        EXPECT_EQ(plat::equal_ignoring_ascii_case(c.b, c.a), c.equal) << qmtest::hex(c.b) << " / " << qmtest::hex(c.a);
    }
}

TEST(ResolveName, TwoByteNamesOnBothFileServices) {
    const Bytes tesuto = "\x83\x65\x83\x58\x83\x67";  // テスト
    const Bytes usue = "\x83\x45\x83\x58\x83\x47";    // ウスエ
    struct Case {
        std::vector<Bytes> entries;
        Bytes name;
        plat::Resolve result;
        Bytes found;
    };
    const Case cases[] = {
        {{usue + ".CFG"}, tesuto + ".CFG", plat::Resolve::not_found, ""},
        {{tesuto + ".cfg", usue + ".CFG"}, tesuto + ".CFG", plat::Resolve::case_blind, tesuto + ".cfg"},
        {{tesuto + ".cfg", tesuto + ".Cfg"}, tesuto + ".CFG", plat::Resolve::ambiguous, ""},
        {{tesuto + ".CFG", usue + ".CFG"}, tesuto + ".CFG", plat::Resolve::exact, tesuto + ".CFG"},
        {{"\x83\x61.cfg"}, "\x83\x41.CFG", plat::Resolve::not_found, ""},
    };
    for (const Case& c : cases) {
        qmtest::ScratchDir dir;
        plat::MemoryFileServices mem;
        for (const Bytes& e : c.entries) {
            dir.write(e, "x");
            mem.put(e, "x");
        }
        plat::PosixFileServices posix(dir.path());
        for (plat::FileServices* fs :
             {static_cast<plat::FileServices*>(&posix), static_cast<plat::FileServices*>(&mem)}) {
            std::string found;
            const plat::Resolve r = fs->resolve(".", c.name, found);
            EXPECT_EQ(r, c.result) << qmtest::hex(c.name);
            if (r == plat::Resolve::exact || r == plat::Resolve::case_blind) {
                EXPECT_EQ(found, c.found);
            }
        }
    }
}

// The shipped lookup on whatever directory the tests run in, against the
// double set to the same kind of file system: on one that tells case apart
// (the usual run), and on one blind to case, where tools/test-media.sh
// runs this test with TMPDIR on exFAT. On the latter an exact stat finds
// any spelling, and the lookup must still give the spelling listed.
TEST(ResolveName, GivesTheSpellingTheDirectoryLists) {
    struct Case {
        std::vector<Bytes> entries;
        Bytes name;
    };
    const Case cases[] = {
        {{"memo.cfg"}, "MEMO.CFG"},
        {{"memo.cfg"}, "memo.cfg"},
        {{"Memo.Cfg", "other.cfg"}, "MEMO.CFG"},
        {{"MEMO.CFG"}, "MEMO.CFG"},
        {{"memo.idx", "memo.usf"}, "MEMO.USF"},
        {{"1234.$$$"}, "1234.$$$"},
        {{"memo.cfg"}, "NONE.CFG"},
    };
    bool blind = false;
    {
        qmtest::ScratchDir probe;
        probe.write("probe.cfg", "x");
        blind = probe.exists("PROBE.CFG");
    }
    for (const Case& c : cases) {
        qmtest::ScratchDir dir;
        plat::MemoryFileServices mem;
        mem.set_case_blind(blind);
        for (const Bytes& e : c.entries) {
            dir.write(e, "x");
            mem.put(e, "x");
        }
        plat::PosixFileServices posix(dir.path());
        std::string from_posix;
        std::string from_mem;
        const plat::Resolve r = posix.resolve(".", c.name, from_posix);
        EXPECT_EQ(r, mem.resolve(".", c.name, from_mem)) << c.name << (blind ? " (blind to case)" : "");
        if (r == plat::Resolve::exact || r == plat::Resolve::case_blind) {
            EXPECT_EQ(from_posix, from_mem) << c.name;
            EXPECT_TRUE(dir.files().count(from_posix)) << from_posix << " is not listed";
        }
    }
}

// UTF-8 and Shift_JIS spellings of the same names. あ is E3 81 82 in UTF-8,
// and read as Shift_JIS its last byte leads the next one.
namespace {
const Bytes A_UTF8 = "\xE3\x81\x82";
const Bytes A_SJIS = "\x82\xA0";
const Bytes TESU_SJIS = "\x83\x65\x83\x58";  // テス
}  // namespace

TEST(NameEncoding, FollowsTheLocaleAndTheBytes) {
    struct Case {
        Bytes name;
        bool utf8_locale;
        plat::NameEncoding encoding;
    };
    using plat::NameEncoding;
    const Case cases[] = {
        {A_UTF8 + "a.idx", true, NameEncoding::utf8},
        {A_UTF8 + "a.idx", false, NameEncoding::shift_jis},
        {A_SJIS + "a.idx", true, NameEncoding::shift_jis},  // 82 cannot begin a UTF-8 character
        {TESU_SJIS + ".cfg", true, NameEncoding::shift_jis},
        {"memo.cfg", true, NameEncoding::utf8},
        {"\xE3\x81.cfg", true, NameEncoding::shift_jis},           // a character cut short
        {"\xC0\xAE.cfg", true, NameEncoding::shift_jis},           // an overlong '.'
        {"\xED\xA0\x80.cfg", true, NameEncoding::shift_jis},       // a surrogate
        {"\xF4\x90\x80\x80.cfg", true, NameEncoding::shift_jis},   // beyond U+10FFFF
        {"\xF0\xA0\xAE\xB7.cfg", true, NameEncoding::utf8},        // U+20BB7
        {"\xEF\xBD\xB1" + A_SJIS, true, NameEncoding::shift_jis},  // UTF-8, then Shift_JIS
    };
    for (const Case& c : cases) {
        const qmtest::NameLocale locale(c.utf8_locale);
        EXPECT_EQ(plat::name_encoding(c.name), c.encoding) << qmtest::hex(c.name) << " utf8 locale " << c.utf8_locale;
    }
}

// A name that fitted DOS's limits fits them in UTF-8: each character counts
// as its code page 932 form; one the code page lacks counts as its UTF-8
// bytes, never less.
TEST(ShiftJisLength, CountsEachCharacterAsOnDos) {
    struct Case {
        Bytes name;
        plat::NameEncoding encoding;
        std::size_t length;
    };
    using plat::NameEncoding;
    const Case cases[] = {
        {"MEMO", NameEncoding::utf8, 4},
        {"", NameEncoding::utf8, 0},
        {A_UTF8 + "a", NameEncoding::utf8, 3},
        {A_UTF8 + "a", NameEncoding::shift_jis, 4},  // bytes as they are
        {TESU_SJIS, NameEncoding::shift_jis, 4},
        {"\xE6\xBC\xA2\xE5\xAD\x97", NameEncoding::utf8, 4},   // 漢字
        {"\xEF\xBD\xB1\xEF\xBE\x9F", NameEncoding::utf8, 2},   // ｱﾟ: half-width, one byte each
        {"\xEF\xBC\xA1", NameEncoding::utf8, 2},               // Ａ
        {"\xE2\x91\xA0", NameEncoding::utf8, 2},               // ① (an NEC special character)
        {"\xEE\x80\x80", NameEncoding::utf8, 2},               // U+E000, the user-defined area
        {"\xEE\x9D\x98", NameEncoding::utf8, 3},               // U+E758, past it
        {"\xC3\xA9", NameEncoding::utf8, 2},                   // é: none, its two bytes
        {"\xC2\xA5", NameEncoding::utf8, 2},                   // ¥: written as 5C, not itself
        {"\xF0\xA0\xAE\xB7", NameEncoding::utf8, 4},           // U+20BB7: none, four bytes
        {"\xF0\x9F\x98\x80" + A_UTF8, NameEncoding::utf8, 6},  // an emoji, then あ
        {"\xED\xA0\x80", NameEncoding::utf8, 3},               // a lone surrogate (WTF-8)
        {"\xE3\x81", NameEncoding::utf8, 2},                   // cut short: byte by byte
    };
    for (const Case& c : cases) EXPECT_EQ(plat::shift_jis_length(c.name, c.encoding), c.length) << qmtest::hex(c.name);
}

TEST(EqualIgnoringAsciiCase, EachNameReadInItsEncoding) {
    struct Case {
        Bytes a, b;
        bool utf8_locale;
        bool equal;
    };
    const Case cases[] = {
        {A_UTF8 + "a.USF", A_UTF8 + "A.usf", true, true},    // 61 is a letter after a UTF-8 character
        {A_UTF8 + "a.USF", A_UTF8 + "A.usf", false, false},  // and the second byte of 82 61 as Shift_JIS
        {A_SJIS + "a.USF", A_SJIS + "A.usf", true, true},
        {TESU_SJIS + ".CFG", "\x83\x45\x83\x58.CFG", true, false},  // テス and ウス in any locale
        {Bytes("\xE3") + "a", Bytes("\xE3") + "A", true, false},    // not UTF-8: E3 61 is one character
        {"\xC3\xA9", "\xC3\x89", true, false},                      // é and É: not ASCII
        {"\xEF\xBD\x81", "\xEF\xBC\xA1", true, false},              // ａ and Ａ: not ASCII
    };
    for (const Case& c : cases) {
        const qmtest::NameLocale locale(c.utf8_locale);
        EXPECT_EQ(plat::equal_ignoring_ascii_case(c.a, c.b), c.equal) << qmtest::hex(c.a) << " / " << qmtest::hex(c.b);
        EXPECT_EQ(plat::equal_ignoring_ascii_case(c.b, c.a), c.equal) << qmtest::hex(c.b) << " / " << qmtest::hex(c.a);
    }
}

// The lookup of both file services in both locales: a UTF-8 name finds its
// file in another ASCII case only where it is read as UTF-8.
TEST(ResolveName, Utf8NamesInEachLocale) {
    struct Case {
        std::vector<Bytes> entries;
        Bytes name;
        bool utf8_locale;
        plat::Resolve result;
        Bytes found;
    };
    const Case cases[] = {
        {{A_UTF8 + "A.usf"}, A_UTF8 + "a.USF", true, plat::Resolve::case_blind, A_UTF8 + "A.usf"},
        {{A_UTF8 + "A.usf"}, A_UTF8 + "a.USF", false, plat::Resolve::not_found, ""},
        {{A_UTF8 + "A.usf", A_UTF8 + "a.Usf"}, A_UTF8 + "A.USF", true, plat::Resolve::ambiguous, ""},
        {{A_SJIS + "A.usf"}, A_SJIS + "a.USF", true, plat::Resolve::case_blind, A_SJIS + "A.usf"},
    };
    for (const Case& c : cases) {
        const qmtest::NameLocale locale(c.utf8_locale);
        qmtest::ScratchDir dir;
        plat::MemoryFileServices mem;
        for (const Bytes& e : c.entries) {
            dir.write(e, "x");
            mem.put(e, "x");
        }
        plat::PosixFileServices posix(dir.path());
        for (plat::FileServices* fs :
             {static_cast<plat::FileServices*>(&posix), static_cast<plat::FileServices*>(&mem)}) {
            std::string found;
            const plat::Resolve r = fs->resolve(".", c.name, found);
            EXPECT_EQ(r, c.result) << qmtest::hex(c.name) << " utf8 locale " << c.utf8_locale;
            if (r == plat::Resolve::exact || r == plat::Resolve::case_blind) {
                EXPECT_EQ(found, c.found);
            }
        }
    }
}
