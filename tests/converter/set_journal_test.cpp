// The journal that lets a run finish an index set whose commit a stopped
// run cut short, and the proofs it must give before it is carried out.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "converter/directory_turn.h"
#include "converter/recovery.h"
#include "converter/set_journal.h"
#include "index_fixture.h"
#include "platform/testing/fault_file_services.h"
#include "platform/testing/memory_file_services.h"
#include "support/dry_run.h"
#include "system_file_services.h"

using namespace idxtest;
using namespace qmconv;
using qmtest::ScratchDir;

namespace {

plat::FileInfo identity(std::uint64_t ino, std::uint64_t size, std::int64_t mtime = 0) {
    plat::FileInfo i;
    i.dev = 7;
    i.ino = ino;
    i.size = size;
    i.mtime_ns = mtime;
    return i;
}

plat::ContentDigest digest(const std::string& bytes) { return plat::digest_of(bytes.data(), bytes.size()); }

std::vector<JournalEntry> set_entries(const std::string& base) {
    return {
        {"QMCV_IDX.$$$", base + ".IDX", identity(1, 10), identity(4, 9, 123456789012345), digest("i3"), digest("i2")},
        {"QMCV_USF.$$$", base + ".usf", identity(2, 20), identity(5, 19, 1), digest("u3"), digest("u2")},
        {"QMCV_GPI.$$$", base + ".Gpi", identity(3, 30), identity(6, 29, 2), digest("g3"), digest("g2")}};
}

// The operation count of a clean run in memory, and the op number of its
// first rename onto a member.
struct CleanRun {
    long operations = 0;
    long first_rename = 0;
};

CleanRun clean_run(const Files& files) {
    plat::MemoryFileServices mem;
    for (const auto& [name, bytes] : files) mem.put(name, bytes);
    plat::FaultFileServices fs(mem);
    EXPECT_EQ(convtest::run_in(fs, {"memo.idx"}, 64).status, 0);
    CleanRun c;
    c.operations = fs.operations();
    for (std::size_t i = 0; i < fs.log().size(); ++i) {
        if (fs.log()[i] == "exchange" && c.first_rename == 0) c.first_rename = static_cast<long>(i) + 1;
    }
    return c;
}

// The files of a run stopped right after its first exchange: MEMO.IDX new,
// the old one under its work name, the journal and the two other work
// files beside the old members.
void stop_after_first_rename(plat::MemoryFileServices& mem, const Files& files) {
    for (const auto& [name, bytes] : files) mem.put(name, bytes);
    const CleanRun c = clean_run(files);
    plat::FaultFileServices fs(mem);
    fs.stop_at(c.first_rename + 1);
    convtest::run_in(fs, {"memo.idx"}, 64);
    mem.end_processes();  // the handles and the lock go with the process; everything it did stays
}

}  // namespace

TEST(SetJournal, RoundTripAndOnlyWholeJournalsOfOneSetCount) {
    const std::vector<JournalEntry> entries = set_entries("memo");
    const std::string bytes = encode_set_journal(entries);
    std::vector<JournalEntry> back;
    ASSERT_TRUE(decode_set_journal(bytes, back));
    EXPECT_EQ(back, entries);
    EXPECT_TRUE(is_one_set(back));
    // A journal cut anywhere was still being written: no rename had begun.
    for (std::size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(decode_set_journal(bytes.substr(0, n), back)) << n;
    EXPECT_FALSE(decode_set_journal(bytes + "x", back));
    // Only our own work files, renamed onto names of this directory.
    auto with = [&](std::size_t i, const std::string& work, const std::string& target) {
        std::vector<JournalEntry> e = entries;
        e[i].work = work;
        e[i].target = target;
        return e;
    };
    EXPECT_FALSE(decode_set_journal(encode_set_journal(with(0, "other", "memo.IDX")), back));
    EXPECT_FALSE(decode_set_journal(encode_set_journal(with(0, "QMCV_IDX.$$$", "../memo.IDX")), back));
    EXPECT_FALSE(decode_set_journal(encode_set_journal(with(0, "QMCV_IDX.$$$", "")), back));
    // Well formed, but not the three members of one set.
    const std::vector<std::vector<JournalEntry>> not_one_set = {
        with(0, "QMCV_IDX.$$$", "root.conf"),  // a target outside the set
        with(1, "QMCV_USF.$$$", "other.usf"),  // another base name
        with(1, "QMCV_USF.$$$", "memo2.usf"),
        with(1, "QMCV_GPI.$$$", "memo.usf"),  // work files out of their order
        with(2, "QMCV_GPI.$$$", "memo.gpd"),  // the image data, never converted
        {entries[0], entries[1]},             // a member missing
    };
    // Companions found ignoring case may be spelled otherwise than the index.
    EXPECT_TRUE(is_one_set(with(1, "QMCV_USF.$$$", "MEMO.USF")));
    for (const auto& e : not_one_set) {
        ASSERT_TRUE(decode_set_journal(encode_set_journal(e), back));
        EXPECT_FALSE(is_one_set(back)) << encode_set_journal(e);
    }
}

// A run stopped before any operation of a conversion leaves the disk as it
// was at that instant. Whatever the instant, one more run leaves the set
// whole and converted, and no work file behind.
TEST(SetJournal, ARunStoppedAnywhereIsFinishedByTheNext) {
    const IndexSet s = index_set(3);
    long total = 0;
    {
        ScratchDir dir;
        write_files(dir, s.old_files);
        plat::NativeFileServices posix(dir.path());
        plat::FaultFileServices fs(posix);
        ASSERT_EQ(convtest::run_in(fs, {"memo.idx"}, 64).status, 0);
        total = fs.operations();
    }
    int mixed = 0;
    for (long k = 1; k <= total; ++k) {
        ScratchDir dir;
        write_files(dir, s.old_files);
        {
            plat::NativeFileServices posix(dir.path());
            plat::FaultFileServices fs(posix);
            fs.stop_at(k);
            convtest::run_in(fs, {"memo.idx"}, 64);
        }
        const Files left = dir.files();
        const bool idx_new = left.at("MEMO.IDX") == s.new_files.at("MEMO.IDX");
        const bool gpi_new = left.at("MEMO.GPI") == s.new_files.at("MEMO.GPI");
        if (idx_new && !gpi_new) ++mixed;
        std::vector<JournalEntry> entries;
        const bool journal_whole = left.count("QMCV_SET.$$$") && decode_set_journal(left.at("QMCV_SET.$$$"), entries);

        // A dry run first: it says what the next run does, and changes nothing.
        const std::string state = qmtest::tree_state(dir.path());
        const auto dry = convtest::run_in(dir, {"-n", "memo.idx"});
        const std::string what = "stopped at operation " + std::to_string(k);
        EXPECT_EQ(qmtest::tree_state(dir.path()), state) << what;

        auto again = convtest::run_in(dir, {"memo.idx"});
        EXPECT_EQ(dry.status, again.status) << what;
        if (again.status == 0) {
            EXPECT_EQ(dry.out,
                      journal_whole ? convtest::would_finish_set("MEMO.IDX") : convtest::would_convert("MEMO.IDX"))
                << what;
        } else {
            EXPECT_EQ(dry.out, again.out) << what;
        }
        EXPECT_TRUE(dir.files() == s.new_files) << what << ": " << qmtest::from_cp932(again.out);
        // A whole journal is the set asked for: finished, and done. Without
        // one, a set left new is refused as converted.
        EXPECT_EQ(again.status, idx_new && !journal_whole ? 1 : 0) << what;
        if (journal_whole) {
            EXPECT_EQ(again.out, "") << what;
        }
    }
    EXPECT_GE(mixed, 2);  // the stops between the renames were there to be finished
}

TEST(SetJournal, AnyConversionInTheDirectoryFinishesTheSetFirst) {
    const IndexSet s = index_set(2);
    plat::MemoryFileServices mem;
    stop_after_first_rename(mem, s.old_files);
    ASSERT_EQ(mem.files().count("QMCV_SET.$$$"), 1U);
    mem.put("A.CFG", "too short");
    convtest::expect_dry_run_like_real(mem, {"a.cfg"}, convtest::would_convert("A.CFG"));
    auto r = convtest::run_in(mem, {"a.cfg"});
    EXPECT_EQ(r.out, convtest::bad_content("A.CFG"));
    Files expected = s.new_files;
    expected["A.CFG"] = "too short";
    EXPECT_TRUE(mem.files() == expected);

    // A torn journal is dropped and the work files beside it are not used.
    plat::MemoryFileServices torn;
    for (const auto& [name, bytes] : s.old_files) torn.put(name, bytes);
    torn.put("QMCV_USF.$$$", "partial");
    torn.put("QMCV_SET.$$$", encode_set_journal(set_entries("MEMO")).substr(0, 20));
    convtest::expect_dry_run_like_real(torn, {"memo.idx"}, convtest::would_convert("MEMO.IDX"));
    r = convtest::run_in(torn, {"memo.idx"});
    EXPECT_EQ(r.status, 0) << qmtest::from_cp932(r.out);
    EXPECT_TRUE(torn.files() == s.new_files);
}

// What a journal left beside a half-replaced set does at the next run, by
// who owns it and whether its files are still the ones it recorded.
TEST(SetJournal, OnlyAJournalThatProvesItselfIsCarriedOut) {
    const IndexSet s = index_set(2);
    const Bytes edited = usf_v201(2, 2) + "edited";
    struct Case {
        const char* what;
        std::function<void(plat::MemoryFileServices&)> change;
        Bytes out;                              // printed by `qmconv a.cfg` (A.CFG is missing)
        bool journal_left;                      // the journal is still there afterwards
        std::map<std::string, Bytes> expected;  // the members afterwards
    };
    Files split_members = s.old_files;
    split_members["MEMO.IDX"] = s.new_files.at("MEMO.IDX");
    split_members["MEMO.USF"] = edited;
    Files left_alone = s.old_files;
    left_alone["MEMO.IDX"] = s.new_files.at("MEMO.IDX");
    const Case cases[] = {
        {"ours, untouched: carried out", [](plat::MemoryFileServices&) {}, convtest::open_failed("A.CFG"), false,
         s.new_files},
        {"ours, a member edited since: the set cannot be made whole, everything kept",
         [&](plat::MemoryFileServices& m) { m.put("MEMO.USF", edited); }, convtest::open_failed("A.CFG"), true,
         split_members},
        {"another user's: never read, left alone",
         [](plat::MemoryFileServices& m) { m.set_owner("QMCV_SET.$$$", 2000, 2000); }, convtest::open_failed("A.CFG"),
         true, left_alone},
        {"ours with a second link: left alone",
         [](plat::MemoryFileServices& m) { m.link("QMCV_SET.$$$", "elsewhere"); }, convtest::open_failed("A.CFG"), true,
         left_alone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::MemoryFileServices mem;
        stop_after_first_rename(mem, s.old_files);
        c.change(mem);
        convtest::expect_dry_run_like_real(mem, {"a.cfg"}, convtest::would_convert("A.CFG"));
        auto r = convtest::run_in(mem, {"a.cfg"});
        EXPECT_EQ(r.out, c.out) << qmtest::from_cp932(r.out);
        Files now = mem.files();
        EXPECT_EQ(now.erase("QMCV_SET.$$$"), c.journal_left ? 1U : 0U);
        now.erase("elsewhere");
        if (c.journal_left) {
            // Nor are the files it names: the old index under its work name,
            // and the two work files not yet in place.
            ASSERT_EQ(now.count("QMCV_IDX.$$$"), 1U);
            EXPECT_TRUE(now.at("QMCV_IDX.$$$") == s.old_files.at("MEMO.IDX"));
            now.erase("QMCV_IDX.$$$");
            EXPECT_EQ(now.erase("QMCV_USF.$$$"), 1U);
            EXPECT_EQ(now.erase("QMCV_GPI.$$$"), 1U);
        }
        EXPECT_TRUE(now == c.expected) << [&] {
            std::string n;
            for (auto& [k, v] : now) n += k + (c.expected.count(k) && c.expected.at(k) == v ? " same, " : " differs, ");
            return n;
        }();
    }
}

// A journal of ours naming a file outside the set, and another user's
// journal under the name a conversion needs.
TEST(SetJournal, APlantedJournalRenamesNothing) {
    const IndexSet s = index_set(1);
    plat::MemoryFileServices mem;
    for (const auto& [name, bytes] : s.old_files) mem.put(name, bytes);
    mem.put("root.conf", "secret", 0600);
    mem.put("QMCV_IDX.$$$", "planted");
    std::vector<JournalEntry> entries = set_entries("MEMO");
    entries[0].target = "root.conf";
    mem.put("QMCV_SET.$$$", encode_set_journal(entries));
    convtest::expect_dry_run_like_real(mem, {"memo.idx"}, convtest::would_convert("MEMO.IDX"));
    auto r = convtest::run_in(mem, {"memo.idx"});
    EXPECT_EQ(r.status, 0) << qmtest::from_cp932(r.out);
    Files expected = s.new_files;
    expected["root.conf"] = "secret";
    EXPECT_TRUE(mem.files() == expected);

    // Another user's journal is left, and the set that needs its name is
    // not converted.
    plat::MemoryFileServices shared;
    for (const auto& [name, bytes] : s.old_files) shared.put(name, bytes);
    shared.put("QMCV_SET.$$$", encode_set_journal(set_entries("MEMO")));
    shared.set_owner("QMCV_SET.$$$", 2000, 2000);
    convtest::expect_dry_run_like_real(shared, {"memo.idx"}, convtest::would_convert("MEMO.IDX"));
    r = convtest::run_in(shared, {"memo.idx"});
    EXPECT_EQ(r.out, convtest::workfile_failed());
    EXPECT_EQ(r.status, 1);
    expected = s.old_files;
    expected["QMCV_SET.$$$"] = encode_set_journal(set_entries("MEMO"));
    EXPECT_TRUE(shared.files() == expected);
}

// What the recovery reports having found and done, by the journal left
// beside a set whose commit was cut short after its first rename, and the
// members it leaves.
TEST(SetJournal, RecoveryReportsWhatItFoundAndDid) {
    const IndexSet s = index_set(2);
    Files half_replaced = s.old_files;
    half_replaced["MEMO.IDX"] = s.new_files.at("MEMO.IDX");
    struct Case {
        const char* what;
        std::function<void(plat::MemoryFileServices&)> setup;
        long fail_at;  // 0, or the operation of the recovery that fails
        Recovered what_it_did;
        std::string finished_set;
        Files members;  // the IDX, USF, GPI and GPD afterwards
    };
    const auto stopped = [&](plat::MemoryFileServices& m) { stop_after_first_rename(m, s.old_files); };
    const Case cases[] = {
        {"no journal",
         [&](plat::MemoryFileServices& m) {
             for (const auto& [n, b] : s.old_files) m.put(n, b);
         },
         0, Recovered::nothing, "", s.old_files},
        {"ours, untouched", stopped, 0, Recovered::finished_set, "MEMO.IDX", s.new_files},
        {"ours, a member edited since: the set cannot be made whole",
         [&](plat::MemoryFileServices& m) {
             stopped(m);
             m.put("MEMO.USF", "edited");
         },
         0, Recovered::kept, "",
         [&] {
             Files f = half_replaced;
             f["MEMO.USF"] = "edited";
             return f;
         }()},
        {"ours, torn",
         [&](plat::MemoryFileServices& m) {
             for (const auto& [n, b] : s.old_files) m.put(n, b);
             m.put("QMCV_SET.$$$", encode_set_journal(set_entries("MEMO")).substr(0, 20));
         },
         0, Recovered::dropped_stale, "", s.old_files},
        {"another user's",
         [&](plat::MemoryFileServices& m) {
             stopped(m);
             m.set_owner("QMCV_SET.$$$", 2000, 2000);
         },
         0, Recovered::left_alone, "", half_replaced},
        {"ours with a second link",
         [&](plat::MemoryFileServices& m) {
             stopped(m);
             m.link("QMCV_SET.$$$", "elsewhere");
         },
         0, Recovered::left_alone, "", half_replaced},
        {"ours, its look-up fails", stopped, 1, Recovered::failed, "", half_replaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::MemoryFileServices mem;
        c.setup(mem);
        plat::FaultFileServices fs(mem);
        plat::StringConsole con;
        ConvContext ctx(fs, con);
        DirectoryTurn turn;
        ASSERT_FALSE(turn.take(ctx).failed());
        if (c.fail_at != 0) fs.fail_at(fs.operations() + c.fail_at);
        const Recovery r = recover_interrupted_set(ctx, turn);
        EXPECT_EQ(r.what, c.what_it_did);
        EXPECT_EQ(r.finished_set, c.finished_set);
        Files now = mem.files();
        for (const auto& [name, bytes] : c.members) {
            ASSERT_EQ(now.count(name), 1U) << name;
            EXPECT_TRUE(now.at(name) == bytes) << name;
        }
        EXPECT_EQ(con.text, "");  // the front end reports
    }
}

// A dry run on a set a stopped run left half replaced says the set would be
// finished, and leaves the journal and every file as they are; a dry run
// of another conversion there leaves them too, and says what it would do.
TEST(SetJournal, ADryRunOnlyLooksAtTheJournal) {
    const IndexSet s = index_set(2);
    plat::MemoryFileServices mem;
    stop_after_first_rename(mem, s.old_files);
    const Files left = mem.files();
    ASSERT_EQ(left.count("QMCV_SET.$$$"), 1U);
    convtest::expect_dry_run_like_real(mem, {"memo.idx"}, convtest::would_finish_set("MEMO.IDX"));
    auto r = convtest::run_in(mem, {"-n", "memo.idx"});
    EXPECT_EQ(r.out, convtest::would_finish_set("MEMO.IDX"));
    EXPECT_TRUE(mem.files() == left);

    // Another set in the directory: its work names hold the journal's files
    // now, which a real run renames first; the dry run converts it without
    // touching them.
    const IndexSet other = index_set(3, "OTHER");
    for (const auto& [name, bytes] : other.old_files) mem.put(name, bytes);
    convtest::expect_dry_run_like_real(mem, {"other.idx"}, convtest::would_convert("OTHER.IDX"));
    mem.put("B.CFG", "short");
    convtest::expect_dry_run_like_real(mem, {"b.cfg"}, convtest::would_convert("B.CFG"));
}

namespace {

// The form before the digests: the identities alone.
std::string undigested_journal(const std::vector<JournalEntry>& entries) {
    std::string b = "QMCV SET 3\n";
    for (const JournalEntry& e : entries) {
        b += e.work + '\0' + e.target + '\0';
        b += std::to_string(e.work_identity.ino) + " " + std::to_string(e.work_identity.size) + " " +
             std::to_string(e.work_identity.birth_ns) + " " + std::to_string(e.source_identity.ino) + " " +
             std::to_string(e.source_identity.size) + " " + std::to_string(e.source_identity.mtime_ns) + " " +
             std::to_string(e.source_identity.birth_ns) + "\n";
    }
    return b + "END\n";
}

// The first form: device numbers too, no birth times.
std::string first_form_journal(const std::vector<JournalEntry>& entries) {
    std::string b = "QMCV SET 2\n";
    for (const JournalEntry& e : entries) {
        b += e.work + '\0' + e.target + '\0';
        b += "7 " + std::to_string(e.work_identity.ino) + " " + std::to_string(e.work_identity.size) + " 7 " +
             std::to_string(e.source_identity.ino) + " " + std::to_string(e.source_identity.size) + " " +
             std::to_string(e.source_identity.mtime_ns) + "\n";
    }
    return b + "END\n";
}

}  // namespace

// Each entry of the current form carries the two digests, in hex; the
// earlier forms are read with none, and a digest that is not 32 lower-case
// hex digits makes the journal unreadable.
TEST(SetJournal, DigestsAreRecordedAndTheEarlierFormsHaveNone) {
    const std::vector<JournalEntry> entries = set_entries("memo");
    const std::string bytes = encode_set_journal(entries);
    EXPECT_NE(bytes.find(digest("i3").hex() + " " + digest("i2").hex() + "\n"), std::string::npos);
    std::vector<JournalEntry> back;
    for (const std::string& earlier : {undigested_journal(entries), first_form_journal(entries)}) {
        ASSERT_TRUE(decode_set_journal(earlier, back)) << earlier;
        ASSERT_EQ(back.size(), 3U);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_FALSE(back[i].digests);
            EXPECT_EQ(back[i].target, entries[i].target);
            EXPECT_EQ(back[i].work_identity.ino, entries[i].work_identity.ino);
            EXPECT_EQ(back[i].source_identity.mtime_ns, entries[i].source_identity.mtime_ns);
        }
    }
    const std::string work_hex = digest("i3").hex();
    std::string upper = work_hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string bad_digests[] = {work_hex.substr(1), work_hex + "0", "g" + work_hex.substr(1), "", upper};
    for (const std::string& bad : bad_digests) {
        if (bad == work_hex) continue;  // a digest without letters reads the same in either case
        std::string b = bytes;
        b.replace(b.find(work_hex), work_hex.size(), bad);
        EXPECT_FALSE(decode_set_journal(b, back)) << bad;
    }
    plat::ContentDigest d;
    EXPECT_TRUE(plat::ContentDigest::from_hex(work_hex, d));
    EXPECT_EQ(d, digest("i3"));
}

// A set whose run stopped after its first exchange, on a volume remounted
// since: every inode renumbered by name and every time in one 2-second
// step, so that identities tell nothing. What each name holds is judged by
// its bytes: the set is finished only when every member is proven, and
// anything else keeps every file and refuses.
TEST(SetJournal, AfterARemountTheMembersAreJudgedByTheirBytes) {
    const IndexSet s = index_set(2);
    Files half = s.old_files;
    half["MEMO.IDX"] = s.new_files.at("MEMO.IDX");
    // Same size, other bytes: only the contents tell them apart.
    const auto edited = [](Bytes b) {
        b[b.size() - 1] = static_cast<char>(b[b.size() - 1] ^ 0x55);
        return b;
    };
    struct Case {
        const char* what;
        std::function<void(plat::MemoryFileServices&)> change;
        Bytes out;              // of `qmconv memo.idx`
        bool finished;          // the set ends new; else everything is as the change left it
        const char* kept_name;  // the file the change made, kept as it is
    };
    const Case cases[] = {
        {"untouched", [](plat::MemoryFileServices&) {}, "", true, nullptr},
        {"a pending work file's bytes changed",
         [&](plat::MemoryFileServices& m) { m.put("QMCV_USF.$$$", edited(s.new_files.at("MEMO.USF")), 0600); },
         convtest::replace_failed("MEMO.USF"), false, "QMCV_USF.$$$"},
        {"a pending member edited since",
         [&](plat::MemoryFileServices& m) { m.put("MEMO.GPI", edited(s.old_files.at("MEMO.GPI"))); },
         convtest::replace_failed("MEMO.GPI"), false, "MEMO.GPI"},
        {"the member done replaced by other bytes",
         [&](plat::MemoryFileServices& m) { m.put("MEMO.IDX", edited(s.new_files.at("MEMO.IDX"))); },
         convtest::replace_failed("MEMO.IDX"), false, "MEMO.IDX"},
        {"the journal in the form before the digests",
         [](plat::MemoryFileServices& m) {
             std::string bytes;
             std::vector<JournalEntry> entries;
             ASSERT_TRUE(m.get("QMCV_SET.$$$", bytes) && decode_set_journal(bytes, entries));
             m.put("QMCV_SET.$$$", undigested_journal(entries), 0600);
         },
         convtest::replace_failed("MEMO.IDX"), false, "QMCV_SET.$$$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::MemoryFileServices mem;
        stop_after_first_rename(mem, s.old_files);
        ASSERT_EQ(mem.files().count("QMCV_SET.$$$"), 1U);
        mem.remount();
        c.change(mem);
        const Files before = mem.files();
        convtest::expect_dry_run_like_real(mem, {"memo.idx"},
                                           c.finished ? convtest::would_finish_set("MEMO.IDX") : c.out);
        auto r = convtest::run_in(mem, {"memo.idx"});
        EXPECT_EQ(r.out, c.out) << qmtest::from_cp932(r.out);
        EXPECT_EQ(r.status, c.finished ? 0 : 1);
        if (c.finished) {
            EXPECT_TRUE(mem.files() == s.new_files);
            continue;
        }
        // Nothing removed, renamed or written: the journal, its work files
        // and the old index under its work name stay for a later look.
        EXPECT_TRUE(mem.files() == before);
        EXPECT_EQ(before.count(c.kept_name), 1U);
        EXPECT_EQ(before.count("QMCV_IDX.$$$"), 1U);
    }
}

// A set whose run stopped right before its first exchange: every member
// pending. Whichever operation of the recovery fails (a stat, an open, a
// read of a member or a work file), the recovery either finishes the set or
// fails with everything kept: a member it could not read is never taken for
// one whose work file is lost, which would drop the journal as stale.
TEST(SetJournal, AFailedReadDuringTheJudgementKeepsEverything) {
    const IndexSet s = index_set(2);
    const CleanRun c = clean_run(s.old_files);
    plat::MemoryFileServices start;
    for (const auto& [name, bytes] : s.old_files) start.put(name, bytes);
    {
        plat::FaultFileServices fs(start);
        fs.stop_at(c.first_rename);
        convtest::run_in(fs, {"memo.idx"}, 64);
        start.end_processes();
    }
    const Files stopped = start.files();
    ASSERT_EQ(stopped.count("QMCV_SET.$$$"), 1U);
    long operations = 0;
    {
        auto mem = start.copy();
        plat::FaultFileServices fs(*mem);
        plat::StringConsole con;
        ConvContext ctx(fs, con);
        ctx.buffer_size = 64;
        DirectoryTurn turn;
        ASSERT_FALSE(turn.take(ctx).failed());
        const long before = fs.operations();
        ASSERT_EQ(recover_interrupted_set(ctx, turn).what, Recovered::finished_set);
        operations = fs.operations() - before;
    }
    for (long k = 1; k <= operations; ++k) {
        SCOPED_TRACE("operation " + std::to_string(k) + " of the recovery fails");
        auto mem = start.copy();
        plat::FaultFileServices fs(*mem);
        plat::StringConsole con;
        ConvContext ctx(fs, con);
        ctx.buffer_size = 64;
        DirectoryTurn turn;
        ASSERT_FALSE(turn.take(ctx).failed());
        fs.fail_at(fs.operations() + k);
        const Recovery r = recover_interrupted_set(ctx, turn);
        EXPECT_NE(r.what, Recovered::dropped_stale);
        if (r.what == Recovered::finished_set) continue;
        // The journal stays, and each member is new or still has its new
        // bytes under its work name for a later run.
        const Files now = mem->files();
        EXPECT_EQ(now.count("QMCV_SET.$$$"), 1U);
        const std::pair<const char*, const char*> members[] = {
            {"MEMO.IDX", "QMCV_IDX.$$$"}, {"MEMO.USF", "QMCV_USF.$$$"}, {"MEMO.GPI", "QMCV_GPI.$$$"}};
        for (const auto& [name, work] : members) {
            const bool is_new = now.at(name) == s.new_files.at(name);
            const bool pending =
                now.at(name) == s.old_files.at(name) && now.count(work) && now.at(work) == s.new_files.at(name);
            EXPECT_TRUE(is_new || pending) << name;
        }
    }
}
