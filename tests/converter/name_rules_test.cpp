// How qmconv spells and finds the name it is given: upper-casing that keeps
// the second byte of a two-byte character, the case-blind lookup that
// compares by the same rule, and index names that must end with IDX.
#include <gtest/gtest.h>

#include "binary_case.h"
#include "cfg_fixture.h"
#include "converter/names.h"
#include "index_fixture.h"
#include "platform/testing/fault_file_services.h"
#include "platform/testing/memory_file_services.h"
#include "support/name_locale.h"

using namespace convtest;
using namespace qmconv;
using qmtest::to_cp932;

namespace {

// Names in Shift_JIS, written as UTF-8 here. テスト is 83 65 83 58 83 67 and
// upper-cased byte by byte it would be ウスエ, 83 45 83 58 83 47; ヂッ
// (83 61 83 62) likewise becomes アィ (83 41 83 42); 濛 (E0 61) becomes 漓 (E0 41).
const Bytes TESUTO = to_cp932("テスト");
const Bytes USUE = to_cp932("ウスエ");
const Bytes DITSU = to_cp932("ヂッ");
const Bytes AXI = to_cp932("アィ");
const Bytes MOU = to_cp932("濛");
const Bytes RI = to_cp932("漓");

}  // namespace

TEST(UpperCaseName, KeepsTheSecondByteOfATwoByteCharacter) {
    const std::pair<Bytes, Bytes> cases[] = {
        {"memo.cfg", "MEMO.CFG"},
        {TESUTO + ".cfg", TESUTO + ".CFG"},
        {DITSU + "a.idx", DITSU + "A.IDX"},
        {MOU + "b", MOU + "B"},
        {"\x81"
         "a",
         "\x81"
         "a"},  // the lowest lead byte
        {"\x9F"
         "z",
         "\x9F"
         "z"},  // the last of the first range
        {"\xE0"
         "a",
         "\xE0"
         "a"},  // the first of the second range
        {"\xFC"
         "q",
         "\xFC"
         "q"},  // the last lead byte
        {"\x80"
         "a",
         "\x80"
         "A"},  // not a lead byte
        {"\xA0"
         "a",
         "\xA0"
         "A"},
        {"\xB1"
         "a",
         "\xB1"
         "A"},  // half-width katakana is a single-byte character
        {"\xDF"
         "a",
         "\xDF"
         "A"},
        {"\xFD"
         "a",
         "\xFD"
         "A"},
        {"a\x83", "A\x83"},  // a lead byte last stays as it is
        {"\x83", "\x83"},
        {"\x83"
         "aa",
         "\x83"
         "aA"},  // only the byte right after the lead byte is kept
        {"\x83\x83"
         "a",
         "\x83\x83"
         "A"},  // a lead byte as a second byte does not lead
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(upper_case_name(in), out) << qmtest::hex(in);
}

// In a UTF-8 locale a name that is UTF-8 has only single-byte letters to
// fold; any other name is upper-cased as Shift_JIS.
TEST(UpperCaseName, InAUtf8LocaleFoldsTheLettersOfAUtf8Name) {
    const Bytes a = "\xE3\x81\x82";  // あ; 82 leads in Shift_JIS
    const std::pair<Bytes, Bytes> cases[] = {
        {a + "a.idx", a + "A.IDX"},
        {"\xC3\xA9t\xC3\xA9.cfg", "\xC3\xA9T\xC3\xA9.CFG"},  // é is not folded
        {"\xEF\xBD\x81.cfg", "\xEF\xBD\x81.CFG"},            // nor is ａ
        {TESUTO + ".cfg", TESUTO + ".CFG"},                  // Shift_JIS: the second bytes kept
        {DITSU + "a.idx", DITSU + "A.IDX"},
        {Bytes("\xE3") + "a.idx", Bytes("\xE3") + "a.IDX"},  // not UTF-8: E3 61 is one character
    };
    const qmtest::NameLocale locale(true);
    for (const auto& [in, out] : cases) EXPECT_EQ(upper_case_name(in), out) << qmtest::hex(in);
}

// Through the real binary: each name finds its own file, never the one its
// byte-wise upper-casing would have named, and the messages show it as typed
// but for the single-byte letters.
TEST(TwoByteNames, ConvertTheirOwnFile) {
    const Bytes v201 = cfg_v201();
    const Bytes v300 = cfg_v300_of(v201);
    const Bytes broken = v201.substr(0, 40);
    const BinaryCase cases[] = {
        {"second bytes in 0x61-0x7A, the byte-wise upper-cased name beside it",
         {{TESUTO + ".CFG", v201}, {USUE + ".CFG", v201}},
         TESUTO + ".cfg",
         "",
         0,
         {{TESUTO + ".CFG", v300}, {USUE + ".CFG", v201}}},
        {"only the byte-wise upper-cased name present",
         {{USUE + ".cfg", v201}},
         TESUTO + ".CFG",
         open_failed(TESUTO + ".CFG"),
         1,
         {{USUE + ".cfg", v201}}},
        {"found in another letter case, kept in its spelling",
         {{TESUTO + ".cfg", v201}},
         TESUTO + ".CFG",
         "",
         0,
         {{TESUTO + ".cfg", v300}}},
        {"a damaged file is reported under its own name",
         {{TESUTO + ".CFG", broken}, {USUE + ".CFG", v201}},
         TESUTO + ".cfg",
         bad_content(TESUTO + ".CFG"),
         1,
         {{TESUTO + ".CFG", broken}, {USUE + ".CFG", v201}}},
        {"second bytes in 0x41-0x5A do not match 0x61-0x7A",
         {{DITSU + ".cfg", v201}},
         AXI + ".cfg",
         open_failed(AXI + ".CFG"),
         1,
         {{DITSU + ".cfg", v201}}},
        {"names that differ only in second bytes are not two spellings of one",
         {{AXI + ".cfg", v201}, {DITSU + ".CFG", v201}},
         AXI + ".CFG",
         "",
         0,
         {{AXI + ".cfg", v300}, {DITSU + ".CFG", v201}}},
        {"lead byte from the second range",
         {{MOU + ".CFG", v201}, {RI + ".CFG", v201}},
         MOU + ".cfg",
         "",
         0,
         {{MOU + ".CFG", v300}, {RI + ".CFG", v201}}},
        {"a letter after half-width katakana is upper-cased",
         {{"\xB1"
           "A.CFG",
           v201}},
         "\xB1"
         "a.cfg",
         "",
         0,
         {{"\xB1"
           "A.CFG",
           v300}}},
        {"a lead byte last in a CFG name", {{"A.CFG\x83", v201}}, "a.cfg\x83", "", 0, {{"A.CFG\x83", v300}}},
        {"a lead byte last in a name without a dot",
         {{"A.CFG", v201}},
         "a\x83",
         bad_name("A\x83"),
         2,
         {{"A.CFG", v201}}},
    };
    for (const BinaryCase& c : cases) expect_binary_case(c);
}

TEST(TwoByteNames, IndexSetAndItsCompanions) {
    const idxtest::IndexSet own = idxtest::index_set(2, TESUTO);
    const idxtest::IndexSet other = idxtest::index_set(3, USUE);
    Files both_before = own.old_files;
    both_before.insert(other.old_files.begin(), other.old_files.end());
    Files both_after = own.new_files;
    both_after.insert(other.old_files.begin(), other.old_files.end());
    // テスト's USF missing, ウスエ's present: the look-alike is not taken for it.
    Files no_usf = both_before;
    no_usf.erase(TESUTO + ".USF");
    // Lower-case extensions on disk are found, the two-byte part as it is.
    Files lower_before;
    Files lower_after;
    for (const char* ext : {"IDX", "USF", "GPI", "GPD"}) {
        std::string low = ext;
        for (char& ch : low) ch = static_cast<char>(ch + 0x20);
        lower_before[TESUTO + "." + low] = own.old_files.at(TESUTO + "." + ext);
        lower_after[TESUTO + "." + low] = own.new_files.at(TESUTO + "." + ext);
    }
    const BinaryCase cases[] = {
        {"two sets whose names differ in second bytes", both_before, TESUTO + ".idx", "", 0, both_after},
        {"a companion only under the look-alike's name", no_usf, TESUTO + ".idx", open_failed(TESUTO + ".USF"), 1,
         no_usf},
        {"companions in lower case", lower_before, TESUTO + ".IDX", "", 0, lower_after},
    };
    for (const BinaryCase& c : cases) expect_binary_case(c);
}

// An index name must end right after IDX: its companions are named after the
// part before the dot, so a longer name would pair another file with them.
TEST(IndexNames, EndWithTheirExtension) {
    const idxtest::IndexSet memo = idxtest::index_set(2);
    Files with_backup = memo.old_files;
    with_backup["MEMO.IDX.BAK"] = memo.old_files.at("MEMO.IDX");
    Files converted_beside_backup = memo.new_files;
    converted_beside_backup["MEMO.IDX.BAK"] = memo.old_files.at("MEMO.IDX");
    const idxtest::IndexSet a = idxtest::index_set(1, "A");
    Files a_q = a.old_files;
    a_q["A.IDXQ"] = a_q.at("A.IDX");
    a_q.erase("A.IDX");
    const Bytes v201 = cfg_v201();
    const Bytes v300 = cfg_v300_of(v201);
    const BinaryCase cases[] = {
        {"a backup of the index", with_backup, "memo.idx.bak", bad_name("MEMO.IDX.BAK"), 2, with_backup},
        {"the live index beside its backup", with_backup, "memo.idx", "", 0, converted_beside_backup},
        {"one letter more", a_q, "a.idxq", bad_name("A.IDXQ"), 2, a_q},
        {"a dot after IDX", a.old_files, "a.idx.", bad_name("A.IDX."), 2, a.old_files},
        {"a space after IDX", a.old_files, "a.idx ", bad_name("A.IDX "), 2, a.old_files},
        {"a lead byte after IDX", a.old_files, "a.idx\x83", bad_name("A.IDX\x83"), 2, a.old_files},
        {"exactly IDX, in lower case", a.old_files, "a.idx", "", 0, a.new_files},
        // An environment file has no companions: a longer name is its own file.
        {"a CFG name that goes on",
         {{"MEMO.CFG.BAK", v201}, {"MEMO.CFG", v201}},
         "memo.cfg.bak",
         "",
         0,
         {{"MEMO.CFG.BAK", v300}, {"MEMO.CFG", v201}}},
        {"CFG and one letter more", {{"A.CFG1", v201}}, "a.cfg1", "", 0, {{"A.CFG1", v300}}},
    };
    for (const BinaryCase& c : cases) expect_binary_case(c);
}

// On a file system blind to case (FAT, exFAT, NTFS) a stat of the
// upper-cased name finds the file under any spelling: a conversion must
// still replace each file under the spelling the directory lists, for the
// environment file and for every member of an index set, and leave nothing
// else behind.
TEST(CaseBlindFileSystem, ConversionsKeepTheListedSpelling) {
    const Bytes v201 = cfg_v201();
    const idxtest::IndexSet set = idxtest::index_set(2);
    struct Case {
        const char* what;
        std::map<std::string, std::string> listed;  // upper-cased name -> spelling on disk
        std::string typed;
    };
    const Case cases[] = {
        {"an environment file in lower case", {{"MEMO.CFG", "memo.cfg"}}, "memo.cfg"},
        {"an environment file in mixed case, typed upper", {{"MEMO.CFG", "Memo.Cfg"}}, "MEMO.CFG"},
        {"an index set in several spellings",
         {{"MEMO.IDX", "memo.idx"}, {"MEMO.USF", "Memo.Usf"}, {"MEMO.GPI", "MEMO.gpi"}, {"MEMO.GPD", "memo.GPD"}},
         "Memo.Idx"},
    };
    for (const Case& c : cases) {
        plat::MemoryFileServices fs;
        fs.set_case_blind(true);
        Files expected;
        for (const auto& [upper, spelled] : c.listed) {
            const bool is_cfg = upper == "MEMO.CFG";
            fs.put(spelled, is_cfg ? v201 : set.old_files.at(upper));
            expected[spelled] = is_cfg ? cfg_v300_of(v201) : set.new_files.at(upper);
        }
        const auto r = run_in(fs, {c.typed});
        EXPECT_EQ(r.out, "") << c.what << ": " << qmtest::from_cp932(r.out);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_TRUE(fs.files() == expected) << c.what;
    }
}

// A set stopped between its renames in a UTF-8 locale, where its members
// were matched as UTF-8, is finished by the next run in any locale: the
// journal names one set in every locale, at every stop from its first
// exchange on.
TEST(NameLocales, ASetStoppedInAUtf8LocaleIsFinishedInAnother) {
    const Bytes a = "\xE3\x81\x82";  // あ; 82 leads in Shift_JIS
    const idxtest::IndexSet set = idxtest::index_set(2, a + "A");
    const std::pair<const char*, Bytes> spelled[] = {
        {"IDX", a + "a.idx"}, {"USF", a + "A.usf"}, {"GPI", a + "A.gpi"}, {"GPD", a + "A.gpd"}};
    Files before;
    Files after;
    for (const auto& [ext, name] : spelled) {
        before[name] = set.old_files.at(a + "A." + ext);
        after[name] = set.new_files.at(a + "A." + ext);
    }
    const std::string arg = a + "a.idx";
    std::vector<std::string> log;
    {
        const qmtest::NameLocale utf8(true);
        plat::MemoryFileServices mem;
        for (const auto& [name, bytes] : before) mem.put(name, bytes);
        plat::FaultFileServices fs(mem);
        ASSERT_EQ(run_in(fs, {arg}, 64).status, 0);
        log = fs.log();
    }
    bool after_exchange = false;
    for (std::size_t k = 0; k < log.size(); ++k) {
        after_exchange = after_exchange || log[k] == "exchange";
        if (!after_exchange) continue;
        plat::MemoryFileServices mem;
        for (const auto& [name, bytes] : before) mem.put(name, bytes);
        {
            const qmtest::NameLocale utf8(true);
            plat::FaultFileServices fs(mem);
            fs.stop_at(static_cast<long>(k) + 1);
            run_in(fs, {arg}, 64);
            mem.end_processes();
        }
        // Without a journal the run had ended: the set is converted already.
        const bool journal = mem.files().count("QMCV_SET.$$$") == 1;
        const qmtest::NameLocale other(false);
        const auto r = run_in(mem, {arg});
        EXPECT_EQ(r.status, journal ? 0 : 1)
            << "stopped after operation " << k + 1 << ": " << qmtest::from_cp932(r.out);
        EXPECT_TRUE(mem.files() == after) << "stopped after operation " << k + 1;
    }
    EXPECT_TRUE(after_exchange);
}
