// A machine stopped at every operation of a conversion in turn, with the
// worst that a power loss does: file data not yet synced and directory
// entries not yet made durable by a directory sync lost, in every
// combination. Right after the restart every member holds its old or its
// new bytes; after the next run the conversion is complete.
#include <gtest/gtest.h>

#include <cstdio>

#include "cfg_fixture.h"
#include "index_fixture.h"
#include "platform/testing/thread_safe_file_services.h"
#include "support/power_loss.h"

using namespace idxtest;

namespace {

struct Subject {
    const char* what;
    std::vector<std::string> args;
    Files before;
    Files after;
    std::vector<std::string> members;  // the names the conversion replaces
};

// Where the files are: a disk whose identities last, or a volume that is
// remounted between the stop and the next run, which renumbers its inodes
// and keeps times in 2-second steps (MemoryFileServices::remount()): with
// the exchange of two names, or as FAT is, without exchange, hard links or
// letter case.
enum class Medium { lasting, remounted, fat };

const char* medium_name(Medium m) {
    return m == Medium::lasting ? "" : m == Medium::remounted ? ", remounted" : ", on FAT, remounted";
}

// With `on_threads`, each run writes its work files from a thread of
// its own, as on a real system.
void power_loss_sweep(const Subject& s, bool on_threads = false, Medium medium = Medium::lasting) {
    plat::MemoryFileServices start;
    for (const auto& [name, bytes] : s.before) start.put(name, bytes);
    if (medium == Medium::fat) {
        start.set_exchange_supported(false);
        start.set_links_supported(false);
        start.set_case_blind(true);
    }
    // Mounted as it is at the stop: times in 2-second steps from the start.
    if (medium != Medium::lasting) start.remount();
    auto run = [&](plat::FileServices& fs) {
        if (!on_threads) {
            convtest::run_in(fs, s.args, 64);
            return;
        }
        plat::ThreadSafeFileServices threads(fs);
        convtest::run_in(threads, s.args, 64);
    };
    const long total = qmtest::operations_of(start, run);
    long states = 0;
    for (long k = 1; k <= total; ++k) {
        auto stopped = qmtest::stopped_at(start, k, run);
        qmtest::for_each_power_loss(*stopped, [&](plat::MemoryFileServices& machine, const std::string& how) {
            ++states;
            const std::string what = std::string(s.what) + medium_name(medium) + ", stopped before operation " +
                                     std::to_string(k) + ", " + how;
            const Files left = machine.files();
            for (const std::string& name : s.members) {
                auto it = left.find(name);
                ASSERT_TRUE(it != left.end()) << what << ": " << name << " is gone";
                EXPECT_TRUE(it->second == s.before.at(name) || it->second == s.after.at(name))
                    << what << ": " << name << " holds neither its old nor its new bytes";
            }
            // Every inode numbered anew: the next run tells the files apart by their bytes.
            if (medium != Medium::lasting) machine.remount();
            auto again = convtest::run_in(machine, s.args);
            EXPECT_TRUE(machine.files() == s.after) << what << ": " << qmtest::from_cp932(again.out);
        });
    }
    std::printf("[power loss] %s%s%s: stopped at each of %ld operations, %ld states after the restart\n", s.what,
                on_threads ? " on threads" : "", medium_name(medium), total, states);
}

}  // namespace

TEST(PowerLoss, IndexSet) {
    const IndexSet s = index_set(2);
    power_loss_sweep({"index set", {"memo.idx"}, s.old_files, s.new_files, {"MEMO.IDX", "MEMO.USF", "MEMO.GPI"}});
}

TEST(PowerLoss, IndexSetOnThreads) {
    const IndexSet s = index_set(2);
    power_loss_sweep({"index set", {"memo.idx"}, s.old_files, s.new_files, {"MEMO.IDX", "MEMO.USF", "MEMO.GPI"}}, true);
}

// A volume remounted between the stop and the next run, as a FAT stick
// plugged in again: the members' inode numbers are those of their names,
// whichever file they hold, and the times equal; the set ends whole all
// the same.
TEST(PowerLoss, IndexSetAcrossARemount) {
    const IndexSet s = index_set(2);
    for (Medium medium : {Medium::remounted, Medium::fat}) {
        for (bool on_threads : {false, true}) {
            power_loss_sweep(
                {"index set", {"memo.idx"}, s.old_files, s.new_files, {"MEMO.IDX", "MEMO.USF", "MEMO.GPI"}}, on_threads,
                medium);
        }
    }
}

TEST(PowerLoss, Cfg) {
    const Bytes old_bytes = convtest::cfg_v201();
    power_loss_sweep({"cfg",
                      {"memo.cfg"},
                      {{"MEMO.CFG", old_bytes}},
                      {{"MEMO.CFG", convtest::cfg_v300_of(old_bytes)}},
                      {"MEMO.CFG"}});
}

// A rename after the first fails (an I/O error, a quota), the run reports
// it and ends, and then the machine loses power: the journal and the work
// files it kept still let the next run finish the set.
TEST(PowerLoss, IndexSetAfterAFailedRename) {
    const IndexSet s = index_set(2);
    plat::MemoryFileServices start;
    for (const auto& [name, bytes] : s.old_files) start.put(name, bytes);
    std::vector<std::string> log;
    {
        auto machine = start.copy();
        plat::FaultFileServices fs(*machine);
        ASSERT_EQ(convtest::run_in(fs, {"memo.idx"}, 64).status, 0);
        log = fs.log();
    }
    std::vector<long> renames;
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i] == "exchange") renames.push_back(static_cast<long>(i) + 1);
    ASSERT_EQ(renames.size(), 3U);
    long states = 0;
    for (std::size_t r = 1; r < renames.size(); ++r) {
        auto failed = start.copy();
        {
            plat::FaultFileServices fs(*failed);
            fs.fail_at(renames[r]);
            auto out = convtest::run_in(fs, {"memo.idx"}, 64);
            ASSERT_EQ(out.status, 1);
            ASSERT_EQ(out.out, convtest::replace_failed(r == 1 ? "MEMO.USF" : "MEMO.GPI"));
        }
        qmtest::for_each_power_loss(*failed, [&](plat::MemoryFileServices& machine, const std::string& how) {
            ++states;
            const std::string what = "rename " + std::to_string(r + 1) + " failed, " + how;
            auto again = convtest::run_in(machine, {"memo.idx"});
            EXPECT_EQ(again.status, 0) << what << ": " << qmtest::from_cp932(again.out);
            EXPECT_TRUE(machine.files() == s.new_files) << what;
        });
    }
    std::printf("[power loss] index set after a failed rename: %ld states after the restart\n", states);
}
