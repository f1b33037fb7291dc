// The journal that lets a run finish an index set whose commit a stopped
// run cut short.
#include <gtest/gtest.h>

#include "converter/set_journal.h"
#include "index_fixture.h"
#include "platform/fault_file_services.h"
#include "platform/native_file_services.h"

using namespace idxtest;
using qmtest::ScratchDir;

TEST(SetJournal, RoundTripAndOnlyWholeJournalsCount) {
    const std::vector<JournalEntry> entries = {
        {"QMCV_IDX.$$$", "memo.idx"}, {"QMCV_USF.$$$", "Memo.USF"}, {"QMCV_GPI.$$$", "END\n"}};
    const std::string bytes = encode_set_journal(entries);
    std::vector<JournalEntry> back;
    ASSERT_TRUE(decode_set_journal(bytes, back));
    EXPECT_EQ(back, entries);
    // A journal cut anywhere was still being written: no rename had begun.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(decode_set_journal(bytes.substr(0, n), back)) << n;
    EXPECT_FALSE(decode_set_journal(bytes + "x", back));
    // Only our own work files, renamed onto names of this directory.
    EXPECT_FALSE(decode_set_journal(encode_set_journal({{"other", "memo.idx"}}), back));
    EXPECT_FALSE(decode_set_journal(encode_set_journal({{"QMCV_IDX.$$$", "../memo.idx"}}), back));
    EXPECT_FALSE(decode_set_journal(encode_set_journal({{"QMCV_IDX.$$$", ""}}), back));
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

        auto again = convtest::run_in(dir, {"memo.idx"});
        const std::string what = "stopped at operation " + std::to_string(k);
        EXPECT_TRUE(dir.files() == s.new_files) << what << ": " << qmtest::from_cp932(again.out);
        // Once its journal is whole the set is finished before anything else,
        // and then refused as converted already.
        EXPECT_EQ(again.status, idx_new || journal_whole ? 1 : 0) << what;
    }
    EXPECT_GE(mixed, 2);  // the stops between the renames were there to be finished
}

TEST(SetJournal, AnyConversionInTheDirectoryFinishesTheSetFirst) {
    const IndexSet s = index_set(2);
    ScratchDir dir;
    // The state of a set stopped right after its first rename.
    Files state = s.old_files;
    state["MEMO.IDX"] = s.new_files.at("MEMO.IDX");
    state["QMCV_USF.$$$"] = s.new_files.at("MEMO.USF");
    state["QMCV_GPI.$$$"] = s.new_files.at("MEMO.GPI");
    state["QMCV_SET.$$$"] = encode_set_journal(
        {{"QMCV_IDX.$$$", "MEMO.IDX"}, {"QMCV_USF.$$$", "MEMO.USF"}, {"QMCV_GPI.$$$", "MEMO.GPI"}});
    write_files(dir, state);
    dir.write("A.CFG", "too short");
    auto r = convtest::run_in(dir, {"a.cfg"});
    EXPECT_EQ(r.out, convtest::bad_content("A.CFG"));
    Files expected = s.new_files;
    expected["A.CFG"] = "too short";
    EXPECT_TRUE(dir.files() == expected);

    // A torn journal is dropped and the work files beside it are not used.
    ScratchDir torn;
    Files half = s.old_files;
    half["QMCV_USF.$$$"] = "partial";
    half["QMCV_SET.$$$"] = encode_set_journal({{"QMCV_USF.$$$", "MEMO.USF"}}).substr(0, 20);
    write_files(torn, half);
    r = convtest::run_in(torn, {"memo.idx"});
    EXPECT_EQ(r.status, 0) << qmtest::from_cp932(r.out);
    EXPECT_TRUE(torn.files() == s.new_files);
}
