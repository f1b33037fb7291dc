// qmconv on Windows: only names of the current directory, Unicode names,
// and names printed in code page 932 when the output is redirected.
// Windows only.
#ifdef _WIN32
#include <gtest/gtest.h>

#include "cfg_fixture.h"
#include "conv_fixture.h"
#include "converter/set_journal.h"
#include "support/scratch.h"

using namespace convtest;
using qmtest::Bytes;
using qmtest::ScratchDir;

TEST(QmconvWindows, NamesOfTheCurrentDirectoryOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"sub\\a.cfg", "SUB\\A.CFG"},
        {"c:a.cfg", "C:A.CFG"},
        {"C:\\a.cfg", "C:\\A.CFG"},
    };
    for (auto [arg, shown] : cases) {
        ScratchDir dir;
        dir.write("A.CFG", cfg_v201());
        auto r = qmtest::run_program(QMCONV_PATH, {arg}, dir.path());
        EXPECT_EQ(r.out, bad_name(shown)) << arg;
        EXPECT_EQ(r.status, 2) << arg;
        EXPECT_EQ(dir.files(), (std::map<std::string, Bytes>{{"A.CFG", cfg_v201()}})) << arg;
    }
}

TEST(QmconvWindows, UnicodeNamesAndDevices) {
    const std::string e_acute = "\xC3\xA9";  // not in code page 932
    {                                        // converted under its own name
        ScratchDir dir;
        dir.write(e_acute + ".cfg", cfg_v201());
        auto r = qmtest::run_program(QMCONV_PATH, {e_acute + ".cfg"}, dir.path());
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(dir.files(), (std::map<std::string, Bytes>{{e_acute + ".cfg", cfg_v300_of(cfg_v201())}}));
    }
    {  // redirected output: the catalogue's bytes, the name in code page 932
        ScratchDir dir;
        auto r = qmtest::run_program(QMCONV_PATH, {"\xE3\x83\xA1\xE3\x83\xA2" + e_acute + ".cfg"}, dir.path());
        EXPECT_EQ(qmtest::hex(r.out), qmtest::hex(open_failed(qmtest::to_cp932("メモ") + "?.CFG")));
        EXPECT_EQ(r.status, 1);
    }
    for (const char* device : {"NUL.CFG", "con.cfg", "COM1.IDX"}) {
        ScratchDir dir;
        auto r = qmtest::run_program(QMCONV_PATH, {device}, dir.path());
        std::string shown = device;
        for (char& ch : shown) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(r.out, open_failed(shown)) << device;
        EXPECT_EQ(r.status, 1) << device;
        EXPECT_TRUE(dir.files().empty()) << device;
    }
}

// Names come in Unicode; the first dot must still lie within the first 13
// bytes of the name as Shift_JIS writes it, so a name valid on DOS is valid.
TEST(QmconvWindows, TheFirstDotIsMeasuredInShiftJisBytes) {
    const std::string kana =
        "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE3\x81\x88\xE3\x81\x8A\xE3\x81\x8B";  // あいうえおか
    {  // the dot at byte 12: 18 bytes in UTF-8
        ScratchDir dir;
        dir.write(kana + ".cfg", cfg_v201());
        auto r = qmtest::run_program(QMCONV_PATH, {kana + ".cfg"}, dir.path());
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(dir.files(), (std::map<std::string, Bytes>{{kana + ".cfg", cfg_v300_of(cfg_v201())}}));
    }
    {  // at byte 13; redirected output shows the name in code page 932
        ScratchDir dir;
        dir.write(kana + "a.cfg", cfg_v201());
        auto r = qmtest::run_program(QMCONV_PATH, {kana + "a.cfg"}, dir.path());
        EXPECT_EQ(qmtest::hex(r.out), qmtest::hex(bad_name(qmtest::to_cp932("あいうえおか") + "A.CFG")));
        EXPECT_EQ(r.status, 2);
    }
}

// A journal renames only onto names of the current directory: members
// named in another directory, or on a drive, are not one set, and such a
// journal does not even read as one.
TEST(QmconvWindows, AJournalOntoAnotherDirectoryIsNotOneSet) {
    auto set_in = [](const std::string& dir) {
        return std::vector<qmconv::JournalEntry>{{"QMCV_IDX.$$$", dir + "MEMO.IDX", {}, {}},
                                                 {"QMCV_USF.$$$", dir + "MEMO.USF", {}, {}},
                                                 {"QMCV_GPI.$$$", dir + "MEMO.GPI", {}, {}}};
    };
    ASSERT_TRUE(qmconv::is_one_set(set_in("")));
    for (const char* dir : {"sub\\", "C:", "C:\\", "..\\", "\\\\server\\share\\"}) {
        const std::vector<qmconv::JournalEntry> entries = set_in(dir);
        EXPECT_FALSE(qmconv::is_one_set(entries)) << entries[0].target;
        std::vector<qmconv::JournalEntry> read_back;
        EXPECT_FALSE(qmconv::decode_set_journal(qmconv::encode_set_journal(entries), read_back)) << entries[0].target;
    }
}

#endif  // _WIN32
