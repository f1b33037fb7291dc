// The environment-file conversion, end to end through the real binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "cfg_fixture.h"
#include "converter/cfg.h"
#include "support/dry_run.h"

using namespace convtest;
using namespace qmconv;
using qmtest::ScratchDir;

// Codes 1001 to 1018 and 1101 to 1127 lose 900, so 1010 becomes 110 and 1115 becomes 215; the
// other values tried become 0. That includes 101, itself a result of the mapping, so a code
// remapped twice is lost.
TEST(RemapCfgCode, Boundaries) {
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {
        {0, 0},      {101, 0},    {1000, 0}, {1001, 101}, {1018, 118}, {1019, 0},   {1100, 0},
        {1101, 201}, {1127, 227}, {1128, 0}, {65535, 0},  {1010, 110}, {1115, 215},
    };
    for (auto [in, out] : cases) EXPECT_EQ(remap_cfg_code(in), out) << in;
}

TEST(ConvertCfg, ConvertsToTheNewLayoutAndKeepsNameAndMode) {
    ScratchDir dir;
    const Bytes input = cfg_v201();
    dir.write("memo.cfg", input, 0640);
    auto r = qmtest::run_program(QMCONV_PATH, {"memo.cfg"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const Bytes out = dir.read("memo.cfg");
    // The old layout has 1494 bytes and each of the two widened records gains a 2-byte word, which
    // makes 1498. A wrong size stops the test here, because substr below throws when its start
    // lies past the end.
    ASSERT_EQ(out.size(), 1498U);
    // The expected bytes are laid out from CFG_SECTIONS, so a wrong size in that table could go
    // unnoticed here; the literal offsets that follow do not depend on it.
    EXPECT_EQ(out, cfg_v300_of(input)) << qmtest::hex(out.substr(1173, 32));
    // Spot checks stated as plain offsets.
    EXPECT_EQ(out.substr(995, 2), Bytes("\x01\x00", 2));
    // The first new word has moved everything after it by 2, so this one stands at old offset
    // 1405. Past it the shift is 4: old byte 1405 is found at 1409.
    EXPECT_EQ(out.substr(1407, 2), Bytes("\x01\x00", 2));
    EXPECT_EQ(out.substr(1409, 80), input.substr(1405, 80));
    EXPECT_EQ(dir.files().size(), 1U);  // no work file left
    EXPECT_EQ(dir.mode("memo.cfg"), qmtest::kept_mode(0640U));
}

TEST(ConvertCfg, DropsTrailingBytesAndOverwritesAStaleWorkFile) {
    ScratchDir dir;
    const Bytes input = cfg_v201();
    // The 14 extra bytes follow a complete old file, so they are no error, unlike a file one byte
    // short; the expected result is built from input without them.
    dir.write("A.CFG", input + "trailing bytes");
    dir.write("QMCV_CFG.$$$", "stale");
    auto r = qmtest::run_program(QMCONV_PATH, {"a.cfg"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // Comparing the whole directory also shows that the stale file is gone and that the entry
    // keeps its spelling, though the argument was a.cfg.
    EXPECT_EQ(dir.files(), (std::map<std::string, Bytes>{{"A.CFG", cfg_v300_of(input)}}));
}

// Every way the conversion can refuse or fail leaves the source as it was
// and no work file.
TEST(ConvertCfg, FailuresLeaveTheSourceUnchanged) {
    const Bytes good = cfg_v201();
    Bytes v201_caps = good;
    for (std::size_t i = 0; i < 50; ++i) v201_caps[i] = static_cast<char>(std::toupper(v201_caps[i]));
    Bytes ff_in_header = good;
    ff_in_header[20] = '\xFF';
    Bytes ff_at_51st = good;
    // Offset 50 holds the NUL that closes the signature. 0xFF there is bad content, while the X
    // below is merely not convertible, so the two must be told apart at the same offset.
    ff_at_51st[50] = '\xFF';
    Bytes no_nul = good;
    no_nul[50] = 'X';
    Bytes early_nul = good;
    // Seven bytes replace seven, offsets 44 to 50, so the body stays in place: spaces at 44 to 48,
    // then a NUL at 49, one byte too early.
    early_nul.replace(44, 7, std::string("     \0\0", 7));
    // The body keeps the old layout, so the report that the file is already converted must come
    // from the header alone.
    const Bytes v300 = header_v300() + good.substr(51);

    struct Case {
        const char* what;
        Bytes content;
        Bytes expected_out;
    };
    // The cuts go through the layout in order: 50 is one byte short of the header, 51 leaves no
    // body, and 1493 is one short of the full 1494. A cut is reported as bad content wherever it
    // falls.
    const Case cases[] = {
        {"50 bytes", good.substr(0, 50), bad_content("MEMO.CFG")},
        {"header only", good.substr(0, 51), bad_content("MEMO.CFG")},
        {"0xFF in the signature", ff_in_header, bad_content("MEMO.CFG")},
        {"0xFF as 51st byte", ff_at_51st, bad_content("MEMO.CFG")},
        {"no NUL after the signature", no_nul, not_convertible("MEMO.CFG")},
        {"five trailing spaces", early_nul, not_convertible("MEMO.CFG")},
        {"version 3.00", v300, already_v300()},
        {"ends in section 1", good.substr(0, 100), bad_content("MEMO.CFG")},
        {"ends in record A", good.substr(0, 990), bad_content("MEMO.CFG")},
        {"ends inside a code word", good.substr(0, 1172), bad_content("MEMO.CFG")},
        {"ends in record B", good.substr(0, 1400), bad_content("MEMO.CFG")},
        {"lacks its last byte", good.substr(0, 1493), bad_content("MEMO.CFG")},
    };
    for (const Case& c : cases) {
        {
            SCOPED_TRACE(c.what);
            qmtest::expect_dry_run_like_real(
                QMCONV_PATH, {"memo.cfg"}, [&](const ScratchDir& d) { d.write("memo.cfg", c.content); },
                would_convert("MEMO.CFG"));
        }
        ScratchDir dir;
        dir.write("memo.cfg", c.content);
        auto r = qmtest::run_program(QMCONV_PATH, {"memo.cfg"}, dir.path());
        EXPECT_EQ(r.out, c.expected_out) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(dir.files(), (std::map<std::string, Bytes>{{"memo.cfg", c.content}})) << c.what;
    }

    // The signature in capitals is still version 2.01; the new header is exact.
    ScratchDir dir;
    dir.write("memo.cfg", v201_caps);
    auto r = qmtest::run_program(QMCONV_PATH, {"memo.cfg"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("memo.cfg"), cfg_v300_of(v201_caps));
}

TEST(ConvertCfg, ReadOnlySourceIsNotReplaced) {
    ScratchDir dir;
    const Bytes input = cfg_v201();
    // On POSIX a rename needs write permission on the directory, not on the file it replaces, so
    // this refusal depends on an explicit check of the source.
    dir.write("memo.cfg", input, 0444);
    auto r = qmtest::run_program(QMCONV_PATH, {"memo.cfg"}, dir.path());
    EXPECT_EQ(r.out, replace_failed("MEMO.CFG"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.files(), (std::map<std::string, Bytes>{{"memo.cfg", input}}));
    EXPECT_EQ(dir.mode("memo.cfg"), 0444U);

    // A damaged read-only file reports the damage, not the attribute.
    ScratchDir dir2;
    // 1000 bytes hold a whole header but not a whole body, so the body has to be read before the
    // write permission decides the outcome.
    dir2.write("memo.cfg", input.substr(0, 1000), 0444);
    r = qmtest::run_program(QMCONV_PATH, {"memo.cfg"}, dir2.path());
    EXPECT_EQ(r.out, bad_content("MEMO.CFG"));
}

TEST(ConvertCfg, NamesAreFoundIgnoringCase) {
    const Bytes input = cfg_v201();
    if (qmtest::CASE_DISTINCT_NAMES) {
        // The file typed is the file converted: an entry spelled exactly as
        // typed is that file, whatever else differs only in case; only where
        // there is none is the upper-cased name looked up ignoring case.
        struct Twin {
            const char* typed;
            const char* other;
        };
        for (const Twin& t : {Twin{"memo.cfg", "MEMO.CFG"}, Twin{"MEMO.CFG", "memo.cfg"}, Twin{"memo.cfg", "Memo.Cfg"},
                              Twin{"Memo.Cfg", "memo.cfg"}}) {
            ScratchDir dir;
            dir.write(t.typed, input);
            dir.write(t.other, "other");
            auto r = qmtest::run_program(QMCONV_PATH, {t.typed}, dir.path());
            EXPECT_EQ(r.out, "") << t.typed;
            EXPECT_EQ(r.status, 0) << t.typed;
            EXPECT_EQ(dir.files(), (std::map<std::string, Bytes>{{t.typed, cfg_v300_of(input)}, {t.other, "other"}}))
                << t.typed;
        }
    }
    if (qmtest::CASE_DISTINCT_NAMES) {  // two entries that differ only in case, none as typed: cannot be opened
        ScratchDir dir;
        dir.write("memo.cfg", input);
        dir.write("Memo.Cfg", input);
        for (const char* typed : {"MEMO.CFG", "mEMO.cfg"}) {
            auto r = qmtest::run_program(QMCONV_PATH, {typed}, dir.path());
            EXPECT_EQ(r.out, open_failed("MEMO.CFG")) << typed;
            EXPECT_EQ(r.status, 1) << typed;
            EXPECT_EQ(dir.files().size(), 2U) << typed;
        }
    }
    {  // a directory of that name is no file that can be opened
        ScratchDir dir;
        ASSERT_TRUE(std::filesystem::create_directory(dir / "memo.cfg"));
        auto r = qmtest::run_program(QMCONV_PATH, {"memo.cfg"}, dir.path());
        EXPECT_EQ(r.out, open_failed("MEMO.CFG"));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(dir.files().empty());
    }
    {  // missing file: reported once, by the header check, upper-cased
        ScratchDir dir;
        auto r = qmtest::run_program(QMCONV_PATH, {"memo.cfg"}, dir.path());
        EXPECT_EQ(r.out, open_failed("MEMO.CFG"));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(dir.files().empty());
    }
}

// The dry run against the real run on the cases above that are no table:
// a conversion, a stale work file (which the dry run leaves), a read-only
// source, names found ignoring case or not found.
TEST(ConvertCfg, DryRunEndsAsTheRealRun) {
    const Bytes input = cfg_v201();
    struct Case {
        const char* what;
        std::string arg;
        // It returns void because ASSERT_TRUE needs that of the function it stands in; a failure
        // there leaves the filler, not the test.
        std::function<void(const ScratchDir&)> fill;
    };
    std::vector<Case> cases = {
        {"converted, mode kept", "memo.cfg", [&](const ScratchDir& d) { d.write("memo.cfg", input, 0640); }},
        {"stale work file", "memo.cfg",
         [&](const ScratchDir& d) {
             d.write("MEMO.CFG", input + "trailing bytes");
             d.write("QMCV_CFG.$$$", "stale");
         }},
        {"read-only", "memo.cfg", [&](const ScratchDir& d) { d.write("memo.cfg", input, 0444); }},
        {"read-only and damaged", "memo.cfg",
         [&](const ScratchDir& d) { d.write("memo.cfg", input.substr(0, 1000), 0444); }},
        {"a directory of that name", "memo.cfg",
         [](const ScratchDir& d) { ASSERT_TRUE(std::filesystem::create_directory(d / "memo.cfg")); }},
        {"missing", "memo.cfg", [](const ScratchDir&) {}},
    };
    // Where the file system ignores case, the second write would land in the first file, so these
    // rows are added only where both names can exist.
    if (qmtest::CASE_DISTINCT_NAMES) {
        cases.push_back({"an exact entry beside one in another case", "memo.cfg", [&](const ScratchDir& d) {
                             d.write("MEMO.CFG", input);
                             d.write("memo.cfg", "other");
                         }});
        cases.push_back({"two entries in other cases", "memo.cfg", [&](const ScratchDir& d) {
                             d.write("memo.cfg", input);
                             d.write("Memo.Cfg", input);
                         }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qmtest::expect_dry_run_like_real(QMCONV_PATH, {c.arg}, c.fill, would_convert("MEMO.CFG"));
    }
}
