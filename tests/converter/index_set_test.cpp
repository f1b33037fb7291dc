// The index-set conversion end to end: every case states the files before,
// the bytes printed, the exit status and every file left.
#include <gtest/gtest.h>

#include <filesystem>

#include <thread>

#include "converter/index_set.h"
#include "converter/names.h"
#include "index_fixture.h"
#include "platform/testing/fault_file_services.h"
#include "support/dry_run.h"
#include "system_file_services.h"

using namespace idxtest;
using namespace qmconv;
using convtest::already_v300;
using convtest::bad_content;
using convtest::not_convertible;
using convtest::open_failed;
using convtest::replace_failed;
using qmtest::ScratchDir;

namespace {

// The set is taken by value, so the caller's copy stays as it was and calls can be nested, each
// adding or replacing one file.
Files with(Files f, const std::string& name, const Bytes& bytes) {
    f[name] = bytes;
    return f;
}

// A name that is not in the set is ignored, so a misspelt one gives back the full set without
// complaint.
Files without(Files f, const std::string& name) {
    f.erase(name);
    return f;
}

// The same files under other spellings.
Files renamed(const Files& f, const std::map<std::string, std::string>& names) {
    // Names missing from the map keep their spelling. Two files given the same new name would
    // collapse into one, the later in map order winning.
    Files out;
    for (const auto& [name, bytes] : f) out[names.count(name) ? names.at(name) : name] = bytes;
    return out;
}

// One row of the end-to-end table. `before` and `after` are whole directories, so a work file left
// behind or a member lost fails the case; a refused conversion states the same files for both.
struct Case {
    std::string what;
    Files before;
    std::map<std::string, unsigned> modes;  // files not 0644
    std::string arg;
    Bytes out;
    int status;
    Files after;
};

// Builds the table from one set of four records. Each case changes copies of it, so a member that
// a case does not mention is a well-formed one and the stated message can come only from the
// change.
std::vector<Case> cases() {
    const IndexSet s = index_set(4);
    const Files& old_set = s.old_files;
    const Files& new_set = s.new_files;
    const ImageSet two = image_set(2);
    const ImageSet one = image_set(1);
    std::vector<Case> c;

    c.push_back({"four records", old_set, {}, "memo.idx", "", 0, new_set});
    // With no records nothing points into an image data file, so its absence is no error. The
    // members still get their new headers.
    c.push_back({"count 0 everywhere, no image data file",
                 {{"MEMO.IDX", idx_v201(0, 0)}, {"MEMO.USF", usf_v201(0, 0)}, {"MEMO.GPI", gpi_v201(0, {})}},
                 {},
                 "memo.idx",
                 "",
                 0,
                 {{"MEMO.IDX", idx_v300(0, 0)}, {"MEMO.USF", usf_v300(0, 0)}, {"MEMO.GPI", gpi_v300(0, {})}}});
    // The count is stored as a 16-bit word, -1 as FFFF and -32768 as 8000. Those words must come
    // out unchanged in the new files, with no record read for them.
    c.push_back({"negative counts, nothing following: empty members",
                 {{"MEMO.IDX", idx_v201(-1, 0)}, {"MEMO.USF", usf_v201(-32768, 0)}, {"MEMO.GPI", gpi_v201(-2, {})}},
                 {},
                 "memo.idx",
                 "",
                 0,
                 {{"MEMO.IDX", idx_v300(-1, 0)}, {"MEMO.USF", usf_v300(-32768, 0)}, {"MEMO.GPI", gpi_v300(-2, {})}}});
    // IDX and USF are in order and only the GPI is damaged: its count is -2, yet two records
    // follow. The whole set must stay old, including the members that could have been converted.
    const Files hidden = {{"MEMO.IDX", idx_v201(4, 4)},
                          {"MEMO.USF", usf_v201(4, 4)},
                          {"MEMO.GPI", gpi_v201(-2, two.entries)},
                          {"MEMO.GPD", two.gpd}};
    c.push_back({"negative count, records following", hidden, {}, "memo.idx", bad_content("MEMO.GPI"), 1, hidden});
    {
        // The image data file gets no trailing bytes here because it is never rewritten; the other
        // three must end exactly after their counted records.
        Files f = old_set;
        for (const char* n : {"MEMO.IDX", "MEMO.USF", "MEMO.GPI"}) f[n] += "trailing\x1A\xFF";
        c.push_back({"trailing bytes dropped", f, {}, "memo.idx", "", 0, new_set});
    }
    {
        // The expected files are just the new set, so the stale bytes must neither show up in a
        // member nor stay behind under the work names.
        Files f = old_set;
        for (const char* n : {"QMCV_IDX.$$$", "QMCV_USF.$$$", "QMCV_GPI.$$$"}) f[n] = "stale";
        c.push_back({"stale work files overwritten", f, {}, "memo.idx", "", 0, new_set});
    }
    // IDX and USF still count 4 while the GPI counts 0, so the counts of the members need not
    // agree. Only the GPI's count decides whether the image data file is needed.
    c.push_back({"GPI count 0, no image data file",
                 with(without(old_set, "MEMO.GPD"), "MEMO.GPI", gpi_v201(0, {})),
                 {},
                 "memo.idx",
                 "",
                 0,
                 with(without(new_set, "MEMO.GPD"), "MEMO.GPI", gpi_v300(0, {}))});

    // Truncated members.
    const Files short_idx = with(old_set, "MEMO.IDX", idx_v201(4, 4).substr(0, 213));
    // The header is 51 bytes, the count word 2 and the block 161, together 214. A file of 213
    // bytes lacks just the last byte of the block, before any record.
    c.push_back({"IDX of 213 bytes", short_idx, {}, "memo.idx", bad_content("MEMO.IDX"), 1, short_idx});
    // The count says 4, but after three whole records only 205 of the 206 bytes of the fourth are
    // there.
    const Files cut_idx = with(old_set, "MEMO.IDX", idx_v201(4, 3) + pattern(205, 1));
    c.push_back({"IDX ends inside its last record", cut_idx, {}, "memo.idx", bad_content("MEMO.IDX"), 1, cut_idx});
    // The same cut for the USF: 321 of the 322 bytes of the fourth record.
    const Files cut_usf = with(old_set, "MEMO.USF", usf_v201(4, 3) + pattern(321, 1));
    c.push_back({"USF ends inside its last record", cut_usf, {}, "memo.idx", bad_content("MEMO.USF"), 1, cut_usf});
    // 52 bytes are the header of 51 and half of the count word.
    const Files short_usf = with(old_set, "MEMO.USF", usf_v201(4, 0).substr(0, 52));
    c.push_back({"USF of 52 bytes", short_usf, {}, "memo.idx", bad_content("MEMO.USF"), 1, short_usf});
    // The 53 bytes are header and count word, followed by three records of 1632 bytes and 1631 of
    // the fourth: 6580 bytes, one fewer than the whole file.
    const Files cut_gpi = with(old_set, "MEMO.GPI", gpi_v201(4, image_set(4).entries).substr(0, 53 + 3 * 1632 + 1631));
    c.push_back({"GPI ends inside its last record", cut_gpi, {}, "memo.idx", bad_content("MEMO.GPI"), 1, cut_gpi});
    const Files bare_gpi = with(old_set, "MEMO.GPI", convtest::header_v201());
    c.push_back({"GPI without its count", bare_gpi, {}, "memo.idx", bad_content("MEMO.GPI"), 1, bare_gpi});

    // Companions missing, of the wrong version, read-only.
    const Files no_usf = without(old_set, "MEMO.USF");
    c.push_back({"USF missing", no_usf, {}, "memo.idx", open_failed("MEMO.USF"), 1, no_usf});
    const Files no_gpi = without(old_set, "MEMO.GPI");
    c.push_back({"GPI missing", no_gpi, {}, "memo.idx", open_failed("MEMO.GPI"), 1, no_gpi});
    // The index file itself is still version 2.01 here, so the version must be checked in every
    // companion too, before any member is replaced.
    const Files usf_300 = with(old_set, "MEMO.USF", usf_v300(4, 4));
    c.push_back({"USF already version 3.00", usf_300, {}, "memo.idx", already_v300(), 1, usf_300});
    const Files gpi_300 = with(old_set, "MEMO.GPI", gpi_v300(4, image_set(4).entries));
    c.push_back({"GPI already version 3.00", gpi_300, {}, "memo.idx", already_v300(), 1, gpi_300});
    // Byte 40 lies inside the 51-byte header, so the body stays valid and the refusal rests on the
    // header alone.
    Bytes odd_header = usf_v201(4, 4);
    odd_header[40] = '1';
    const Files usf_odd = with(old_set, "MEMO.USF", odd_header);
    c.push_back({"USF of another version", usf_odd, {}, "memo.idx", not_convertible("MEMO.USF"), 1, usf_odd});
    // The IDX, first in the order of the set, could be replaced, yet it must keep its old bytes: a
    // read-only member has to be noticed before the first replacement.
    c.push_back({"USF read-only", old_set, {{"MEMO.USF", 0444}}, "memo.idx", replace_failed("MEMO.USF"), 1, old_set});
    c.push_back({"GPI read-only", old_set, {{"MEMO.GPI", 0400}}, "memo.idx", replace_failed("MEMO.GPI"), 1, old_set});
    c.push_back({"IDX and GPI read-only: the first is named",
                 old_set,
                 {{"MEMO.IDX", 0444}, {"MEMO.GPI", 0444}},
                 "memo.idx",
                 replace_failed("MEMO.IDX"),
                 1,
                 old_set});
    // A step's failure comes before the commit's checks, whatever the system
    // makes of a read-only file's attributes.
    c.push_back({"IDX read-only and GPI without its count: the damage is told",
                 bare_gpi,
                 {{"MEMO.IDX", 0444}},
                 "memo.idx",
                 bad_content("MEMO.GPI"),
                 1,
                 bare_gpi});
    // Here the damage shows only at the last byte of the GPI, so the whole file has to be read
    // before the read-only USF may be reported.
    c.push_back({"USF read-only and GPI ends inside its last record: the damage is told",
                 cut_gpi,
                 {{"MEMO.USF", 0444}},
                 "memo.idx",
                 bad_content("MEMO.GPI"),
                 1,
                 cut_gpi});
    // The rename gives `memo.usf`, and a second file, `Memo.usf`, is put beside it. Typing
    // `MEMO.IDX` derives `MEMO.USF`, which neither spells exactly, and two case-blind matches
    // count as none.
    const Files two_usf = with(renamed(old_set, {{"MEMO.USF", "memo.usf"}}), "Memo.usf", usf_v201(4, 4));
    // A companion's spelling derived from the name typed ("memo.idx" gives
    // "memo.usf") is looked for first; only where no entry has it does the
    // case-blind rule apply.
    c.push_back(
        {"two USF spellings, neither the derived one", two_usf, {}, "MEMO.IDX", open_failed("MEMO.USF"), 1, two_usf});
    // Only `memo.usf` is converted; `Memo.usf` keeps its version 2.01 bytes, which shows that the
    // exact spelling was taken.
    c.push_back({"two USF spellings, the derived one exact: that one",
                 two_usf,
                 {},
                 "memo.idx",
                 "",
                 0,
                 with(renamed(new_set, {{"MEMO.USF", "memo.usf"}}), "Memo.usf", usf_v201(4, 4))});

    // The image data file.
    const Files one_no_gpd = {
        {"MEMO.IDX", idx_v201(1, 1)}, {"MEMO.USF", usf_v201(1, 1)}, {"MEMO.GPI", gpi_v201(1, one.entries)}};
    c.push_back({"GPD missing, count 1", one_no_gpd, {}, "memo.idx", image_open_failed("MEMO.GPD"), 1, one_no_gpd});
    {
        GpiEntry e = one.entries[0];
        // The image data file is 332 bytes long, so this offset is 432. The first record stays
        // valid, so the failure comes only after one image has been read well.
        e.image_offset = static_cast<std::uint32_t>(one.gpd.size()) + 100;
        Files f = with(with(old_set, "MEMO.GPI", gpi_v201(2, {one.entries[0], e})), "MEMO.GPD", one.gpd);
        c.push_back({"second image offset past the end", f, {}, "memo.idx", bad_image("MEMO.GPD"), 1, f});
    }
    {
        // The first record's offset is 0, so the geometry 4, 0, 639, 100 is the first one read and
        // the refusal does not depend on the later records.
        Files f = with(old_set, "MEMO.GPD", image({4, 0, 639, 100}) + image({0, 0, 639, 399}));
        c.push_back({"geometry refused", f, {}, "memo.idx", bad_image("MEMO.GPD"), 1, f});
    }
    {
        // The four offsets are 0, 38, 106 and 204, all inside these 500 bytes. The failure
        // therefore comes from a search for 0x1A that runs to the end of the file, not from an
        // offset past it.
        Files f = with(old_set, "MEMO.GPD", Bytes(500, 'n'));
        c.push_back({"no 0x1A in the image data file", f, {}, "memo.idx", bad_image("MEMO.GPD"), 1, f});
    }

    // Names.
    const std::map<std::string, std::string> lower = {
        {"MEMO.IDX", "memo.idx"}, {"MEMO.USF", "memo.usf"}, {"MEMO.GPI", "memo.gpi"}, {"MEMO.GPD", "memo.gpd"}};
    c.push_back({"all spelled in lower case", renamed(old_set, lower), {}, "memo.idx", "", 0, renamed(new_set, lower)});
    const std::map<std::string, std::string> mixed = {
        {"MEMO.IDX", "Memo.Idx"}, {"MEMO.USF", "memo.usf"}, {"MEMO.GPI", "mEMO.gpi"}, {"MEMO.GPD", "memo.Gpd"}};
    // No file is spelled as typed or as derived from it, but each has exactly one case-blind
    // match. The new files must keep the mixed spelling found on disk.
    c.push_back({"spelled in mixed case", renamed(old_set, mixed), {}, "MEMO.IDX", "", 0, renamed(new_set, mixed)});
    const Files lower_no_usf = without(renamed(old_set, lower), "memo.usf");
    c.push_back({"lower case, USF missing: messages in upper case",
                 lower_no_usf,
                 {},
                 "memo.idx",
                 open_failed("MEMO.USF"),
                 1,
                 lower_no_usf});
    const Files lower_no_gpd = without(renamed(old_set, lower), "memo.gpd");
    c.push_back(
        {"lower case, GPD missing", lower_no_gpd, {}, "memo.idx", image_open_failed("MEMO.GPD"), 1, lower_no_gpd});
    {
        IndexSet l = index_set(3, "ABCDEFGHIJKL");
        c.push_back({"twelve characters before the dot", l.old_files, {}, "abcdefghijkl.idx", "", 0, l.new_files});
    }
    {
        IndexSet a = index_set(2, "A");
        // Only the index file gets the odd extension; its companions keep their proper names, so
        // nothing but the name typed can cause the refusal. A bad name ends with status 2, where a
        // failed conversion ends with 1.
        const std::map<std::string, std::string> q = {{"A.IDX", "A.IDXQ"}};
        c.push_back({"characters after IDX: refused, no member touched",
                     renamed(a.old_files, q),
                     {},
                     "a.idxq",
                     convtest::bad_name("A.IDXQ"),
                     2,
                     renamed(a.old_files, q)});
    }
    {
        // Two sets whose names differ only in case: the one typed is converted.
        const IndexSet upper = index_set(3);
        Files before = renamed(old_set, lower);
        Files lower_after = renamed(new_set, lower);
        // This copy must be made before the old upper-case files are added to `before`. `insert`
        // keeps an entry that already exists, so with those present the new upper-case files below
        // would be ignored and the case would expect old bytes.
        Files upper_after = before;
        before.insert(upper.old_files.begin(), upper.old_files.end());
        lower_after.insert(upper.old_files.begin(), upper.old_files.end());
        upper_after.insert(upper.new_files.begin(), upper.new_files.end());
        c.push_back({"two sets in two cases, the lower typed", before, {}, "memo.idx", "", 0, lower_after});
        c.push_back({"two sets in two cases, the upper typed", before, {}, "MEMO.IDX", "", 0, upper_after});
    }
    {
        // The work file names do not depend on the set's name, so a neighbouring set is a fair
        // check that only the named members are replaced.
        IndexSet other = index_set(2, "OTHER");
        Files before = old_set;
        Files after = new_set;
        before.insert(other.old_files.begin(), other.old_files.end());
        after.insert(other.old_files.begin(), other.old_files.end());
        c.push_back({"another set beside it is left alone", before, {}, "memo.idx", "", 0, after});
    }
    return c;
}

}  // namespace

TEST(IndexSet, EndToEnd) {
    for (const Case& c : cases()) {
        // Where the file system takes two spellings for one file, the files of such a case would
        // overwrite each other while being laid out.
        if (!qmtest::CASE_DISTINCT_NAMES && qmtest::has_case_twins(c.before)) continue;
        // Files with a mode of their own are written a second time, after the plain pass. The same
        // function lays out the directory for the dry-run comparison and for the run below, so
        // both start from equal files.
        auto fill = [&](const ScratchDir& d) {
            write_files(d, c.before);
            for (const auto& [name, mode] : c.modes) d.write(name, c.before.at(name), mode);
        };
        {
            // The helper's own failure messages do not know the case; the trace adds its name, and
            // the block ends it before the checks that print the name themselves.
            SCOPED_TRACE(c.what);
            qmtest::expect_dry_run_like_real(QMCONV_PATH, {c.arg}, fill,
                                             convtest::would_convert(upper_case_name(c.arg)));
        }
        ScratchDir dir;
        fill(dir);
        auto r = convtest::run_in(dir, {c.arg});
        EXPECT_EQ(r.out, c.out) << c.what << ": " << qmtest::from_cp932(r.out);
        EXPECT_EQ(r.status, c.status) << c.what;
        const Files now = dir.files();
        // The equal number of files, together with each expected one being found below, rules out
        // extra files without a separate search for them.
        EXPECT_EQ(now.size(), c.after.size()) << c.what;
        for (const auto& [name, bytes] : c.after) {
            // This has to be an ASSERT: `now.at(name)` in the next check would throw for a missing
            // file. It also ends the whole test, so later cases do not run.
            ASSERT_TRUE(now.count(name)) << c.what << ": " << name << " missing";
            EXPECT_TRUE(now.at(name) == bytes)
                << c.what << ": " << name << " differs, " << now.at(name).size() << " bytes, expected " << bytes.size();
        }
        // Checked after failed runs as well as successful ones: a refused read-only member must
        // still be read-only.
        for (const auto& [name, mode] : c.modes)
            EXPECT_EQ(dir.mode(name), qmtest::kept_mode(mode)) << c.what << ": " << name;
    }
}

TEST(IndexSet, ThroughTheProgramKeepsSpellingAndModes) {
    const IndexSet s = index_set(5);
    ScratchDir dir;
    // Maps the name used in the built set to the spelling and mode on disk. The image data file is
    // read-only on purpose: it is only read, so that must not stop the conversion, while the three
    // rewritten members have to pass their modes on to the new files.
    const std::map<std::string, std::pair<std::string, unsigned>> disk = {{"MEMO.IDX", {"memo.idx", 0640}},
                                                                          {"MEMO.USF", {"memo.usf", 0600}},
                                                                          {"MEMO.GPI", {"Memo.Gpi", 0664}},
                                                                          {"MEMO.GPD", {"memo.gpd", 0444}}};
    for (const auto& [name, where] : disk) dir.write(where.first, s.old_files.at(name), where.second);
    auto r = qmtest::run_program(QMCONV_PATH, {"memo.idx"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    Files expected;
    for (const auto& [name, where] : disk) expected[where.first] = s.new_files.at(name);
    EXPECT_TRUE(dir.files() == expected);
    for (const auto& [name, where] : disk)
        EXPECT_EQ(dir.mode(where.first), qmtest::kept_mode(where.second)) << where.first;

    // Run again: the index file is now version 3.00 and nothing changes.
    r = qmtest::run_program(QMCONV_PATH, {"memo.idx"}, dir.path());
    // The second run ends with status 1 although the set is complete, and it must leave the
    // converted bytes as they are.
    EXPECT_EQ(r.out, already_v300());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(dir.files() == expected);
}

TEST(IndexSet, ThroughTheProgramAMissingImageFileFailsTheSet) {
    const IndexSet s = index_set(1);
    ScratchDir dir;
    const Files before = without(s.old_files, "MEMO.GPD");
    write_files(dir, before);
    auto r = qmtest::run_program(QMCONV_PATH, {"memo.idx"}, dir.path());
    EXPECT_EQ(r.out, image_open_failed("MEMO.GPD"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(dir.files() == before);
}

// A directory under a member's name cannot be opened as a data file.
TEST(IndexSet, ADirectoryUnderAMembersNameCannotBeOpened) {
    const IndexSet s = index_set(1);
    // The same obstacle gives two different messages, since the image data file has its own
    // wording for a failed open.
    const std::pair<const char*, Bytes> cases[] = {
        {"MEMO.GPD", image_open_failed("MEMO.GPD")},
        {"MEMO.USF", convtest::open_failed("MEMO.USF")},
    };
    for (const auto& [member, report] : cases) {
        ScratchDir dir;
        const Files before = without(s.old_files, member);
        write_files(dir, before);
        ASSERT_TRUE(std::filesystem::create_directory(dir / member));
        auto r = qmtest::run_program(QMCONV_PATH, {"memo.idx"}, dir.path());
        EXPECT_EQ(r.out, report) << member;
        EXPECT_EQ(r.status, 1) << member;
        EXPECT_TRUE(dir.files() == before) << member;
    }
}

TEST(IndexSet, HoldsTheDirectoryLockFromTheFirstWorkFileToTheEnd) {
    struct Run {
        Files files;
        int status;
    };
    const IndexSet s = index_set(2);
    // One run that succeeds and two that fail, through a missing image data file and a missing
    // companion. The lock must be taken and given back exactly once in each of them.
    const Run runs[] = {{s.old_files, 0}, {without(s.old_files, "MEMO.GPD"), 1}, {without(s.old_files, "MEMO.USF"), 1}};
    for (const Run& run : runs) {
        ScratchDir dir;
        write_files(dir, run.files);
        // The fault services are given no failure here; they serve for their log of operation
        // names, which lies between the conversion and the real directory.
        plat::NativeFileServices posix(dir.path());
        plat::FaultFileServices fs(posix);
        plat::StringConsole con;
        ConvContext ctx(fs, con);
        EXPECT_EQ(convert_index_set(ctx, "MEMO.IDX").failed(), run.status != 0);
        const auto& log = fs.log();
        // An operation that never happened gets the position past the end of the log. The order
        // check below therefore also holds for a run that fails before it creates a work file, as
        // long as the lock was taken.
        auto first = [&](const char* op) { return std::find(log.begin(), log.end(), op) - log.begin(); };
        auto count = [&](const char* op) { return std::count(log.begin(), log.end(), op); };
        EXPECT_EQ(count("lock_dir"), 1);
        EXPECT_EQ(count("unlock_dir"), 1);
        EXPECT_LT(first("lock_dir"), first("create_work"));
        // Nothing touches a work file after the lock is given back.
        EXPECT_EQ(log.back(), "unlock_dir");
    }
}

TEST(IndexSet, ParallelRunsInOneDirectoryShareTheWorkFileNamesInTurn) {
    constexpr int RUNS = 8;
    ScratchDir dir;
    Files expected;
    for (int i = 0; i < RUNS; ++i) {
        // The sets have 3 to 10 records, so their files differ in length and a work file of one
        // run ending up in another's set would show.
        IndexSet s = index_set(3 + i, "SET" + std::to_string(i));
        write_files(dir, s.old_files);
        expected.insert(s.new_files.begin(), s.new_files.end());
    }
    // Sized before the threads start: each thread writes only its own element, and the vector must
    // not grow while they hold references into it.
    std::vector<qmtest::RunResult> results(RUNS);
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop changes `i` while earlier threads may still
    // be reading it.
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            results[i] = qmtest::run_program(QMCONV_PATH, {"set" + std::to_string(i) + ".idx"}, dir.path());
        });
    // All results are read only after every thread has joined; until then a program may still be
    // running in the directory.
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].status, 0) << i << ": " << qmtest::from_cp932(results[i].out);
        EXPECT_EQ(results[i].out, "") << i;
    }
    EXPECT_TRUE(dir.files() == expected);
}

// Everything from the first dot on is replaced, not just the last extension: `A.IDX.BAK` gives
// `A.GPD`, not `A.IDX.GPD`. A name without a dot gets the extension added. The function does not
// judge the name, so `A.IDXQ` has a companion here although a conversion refuses it.
TEST(CompanionName, FromTheFirstDot) {
    EXPECT_EQ(companion_name("MEMO.IDX", "USF"), "MEMO.USF");
    EXPECT_EQ(companion_name("A.IDXQ", "GPI"), "A.GPI");
    EXPECT_EQ(companion_name("ABCDEFGHIJKL.IDX", "USF"), "ABCDEFGHIJKL.USF");
    EXPECT_EQ(companion_name("A.IDX.BAK", "GPD"), "A.GPD");
    EXPECT_EQ(companion_name("NODOT", "GPD"), "NODOT.GPD");
}
