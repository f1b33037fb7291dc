// qmwide stopped at every operation in turn, with the worst that a power
// loss does to data not yet synced and names not yet made durable: right
// after the restart the text holds its old or its new bytes, and after the
// next run its new ones.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/testing/thread_safe_file_services.h"
#include "support/power_loss.h"
#include "wide_fixture.h"
#include "widener/frontend.h"

using namespace qmwide;
using namespace widetest;

namespace {

// Every stop of a run, every state a power loss may leave, and the next
// run. With `on_threads`, the run reads its source and writes its work
// file from threads of their own, as on a real system.
void stop_everywhere(bool on_threads) {
    const std::string name = "doc/memo.txt";
    const Bytes old_text = mixed_text(20);
    const Bytes new_text = model_widen(old_text).out;
    ASSERT_EQ(model_widen(new_text).out, new_text);  // so the next run may widen it again
    plat::MemoryFileServices start;
    start.put(name, old_text);
    auto run = [&](plat::FileServices& fs) {
        plat::StringConsole con;
        if (!on_threads) {
            (void)run_qmwide(fs, con, {name}, 64);
            return;
        }
        plat::ThreadSafeFileServices threads(fs);
        (void)run_qmwide(threads, con, {name}, 64);
    };
    const long total = qmtest::operations_of(start, run);
    long states = 0;
    for (long k = 1; k <= total; ++k) {
        auto stopped = qmtest::stopped_at(start, k, run);
        qmtest::for_each_power_loss(*stopped, [&](plat::MemoryFileServices& machine, const std::string& how) {
            ++states;
            const std::string what = "stopped before operation " + std::to_string(k) + ", " + how;
            Bytes now;
            ASSERT_TRUE(machine.get(name, now)) << what;
            EXPECT_TRUE(now == old_text || now == new_text) << what;
            run(machine);
            const std::map<std::string, std::string> expected = {{name, new_text}};
            EXPECT_TRUE(machine.files() == expected) << what;
        });
    }
    std::printf("[power loss] qmwide%s: stopped at each of %ld operations, %ld states after the restart\n",
                on_threads ? " on threads" : "", total, states);
}

}  // namespace

TEST(PowerLoss, Widener) { stop_everywhere(false); }

TEST(PowerLoss, WidenerOnThreads) { stop_everywhere(true); }

// A run on a list of texts in two directories, stopped at every operation,
// with every power loss after it: each text holds its old or its new bytes
// whatever the others hold, and the next run widens the rest. The files
// renamed in one directory share its sync, but it is taken before the run
// goes on to the other: no stop finds changes of both directories unsynced,
// and none is left at the end.
TEST(PowerLoss, WidenerOnAList) {
    const std::vector<std::string> names = {"d/a.txt", "d/b.txt", "e/c.txt"};
    const Bytes old_text = mixed_text(20);
    const Bytes new_text = model_widen(old_text).out;
    plat::MemoryFileServices start;
    std::string list;
    for (const auto& name : names) {
        start.put(name, old_text);
        list += name + '\0';
    }
    start.put("names", list);
    auto run = [&](plat::FileServices& fs) {
        plat::StringConsole con;
        (void)run_qmwide(fs, con, {"--files0-from=names"}, 64);
    };
    const long total = qmtest::operations_of(start, run);
    for (long k = 1; k <= total + 1; ++k) {
        auto stopped = qmtest::stopped_at(start, k, run);
        bool in_d = false;
        bool in_e = false;
        for (const std::string& change : stopped->unsynced_changes()) {
            in_d = in_d || change.find("d/") != std::string::npos;
            in_e = in_e || change.find("e/") != std::string::npos;
        }
        EXPECT_FALSE(in_d && in_e) << "stopped before operation " << k;
        if (k > total) {
            EXPECT_EQ(stopped->unsynced_changes(), std::vector<std::string>{}) << "after the run";
        }
        qmtest::for_each_power_loss(*stopped, [&](plat::MemoryFileServices& machine, const std::string& how) {
            const std::string what = "stopped before operation " + std::to_string(k) + ", " + how;
            for (const auto& name : names) {
                Bytes now;
                ASSERT_TRUE(machine.get(name, now)) << what << ": " << name;
                EXPECT_TRUE(now == old_text || now == new_text) << what << ": " << name;
            }
            run(machine);
            std::map<std::string, std::string> expected = {{"names", list}};
            for (const auto& name : names) expected[name] = new_text;
            EXPECT_TRUE(machine.files() == expected) << what;
        });
    }
}
