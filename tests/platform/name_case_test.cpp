// The case-blind comparison of names: ASCII letters in either case match,
// the second byte of a two-byte Shift_JIS character only itself; and the
// lookup of both file services follows it.
#include <gtest/gtest.h>

#include "platform/file_names.h"
#include "platform/posix/posix_file_services.h"
#include "platform/testing/memory_file_services.h"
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
