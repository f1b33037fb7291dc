// A machine stopped at every operation of a conversion in turn, with the
// worst that a power loss does: file data not yet synced and directory
// entries not yet made durable by a directory sync lost, in every
// combination. Right after the restart every member holds its old or its
// new bytes; after the next run the conversion is complete.
#include <gtest/gtest.h>

#include <cstdio>

#include "cfg_fixture.h"
#include "index_fixture.h"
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

void power_loss_sweep(const Subject& s) {
    plat::MemoryFileServices start;
    for (const auto& [name, bytes] : s.before) start.put(name, bytes);
    auto run = [&](plat::FileServices& fs) { convtest::run_in(fs, s.args, 64); };
    const long total = qmtest::operations_of(start, run);
    long states = 0;
    for (long k = 1; k <= total; ++k) {
        auto stopped = qmtest::stopped_at(start, k, run);
        qmtest::for_each_power_loss(*stopped, [&](plat::MemoryFileServices& machine, const std::string& how) {
            ++states;
            const std::string what = std::string(s.what) + ", stopped before operation " + std::to_string(k) + ", " + how;
            const Files left = machine.files();
            for (const std::string& name : s.members) {
                auto it = left.find(name);
                ASSERT_TRUE(it != left.end()) << what << ": " << name << " is gone";
                EXPECT_TRUE(it->second == s.before.at(name) || it->second == s.after.at(name))
                    << what << ": " << name << " holds neither its old nor its new bytes";
            }
            auto again = convtest::run_in(machine, s.args);
            EXPECT_TRUE(machine.files() == s.after) << what << ": " << qmtest::from_cp932(again.out);
        });
    }
    std::printf("[power loss] %s: stopped at each of %ld operations, %ld states after the restart\n", s.what, total,
                states);
}

}  // namespace

TEST(PowerLoss, IndexSet) {
    const IndexSet s = index_set(2);
    power_loss_sweep({"index set", {"memo.idx"}, s.old_files, s.new_files, {"MEMO.IDX", "MEMO.USF", "MEMO.GPI"}});
}

TEST(PowerLoss, Cfg) {
    const Bytes old_bytes = convtest::cfg_v201();
    power_loss_sweep(
        {"cfg", {"memo.cfg"}, {{"MEMO.CFG", old_bytes}}, {{"MEMO.CFG", convtest::cfg_v300_of(old_bytes)}}, {"MEMO.CFG"}});
}
