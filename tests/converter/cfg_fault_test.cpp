// Every file operation of a CFG conversion, and every buffer it obtains,
// made to fail in turn: the source keeps its old bytes (or, once the rename
// has happened, holds the new ones) and no work file is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "cfg_fixture.h"
#include "support/fault_sweep.h"

using namespace convtest;
using qmtest::ScratchDir;

namespace {

constexpr std::size_t SMALL_BUFFER = 64;  // many reads and writes per run

// memo.cfg, with the given mode, converted with the given buffer size (0:
// the tool's own).
qmtest::FaultSweep<Outcome> cfg_sweep(std::size_t buffer, unsigned mode) {
    return {.lay_out = [mode](const ScratchDir& d) { d.write("memo.cfg", cfg_v201(), mode); },
            .run = [buffer](plat::FileServices& fs) { return run_in(fs, {"memo.cfg"}, buffer); }};
}

bool ends_with(const Bytes& s, const Bytes& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(CfgFaultSweep, NoFailedOperationLosesData) {
    const Bytes old_bytes = cfg_v201();
    const Bytes new_bytes = cfg_v300_of(old_bytes);
    const auto sweep = cfg_sweep(SMALL_BUFFER, 0640);
    const auto clean = qmtest::clean_run(sweep);
    EXPECT_EQ(clean.result.status, 0);
    const long total = static_cast<long>(clean.operations.size());
    ASSERT_GT(total, 40);  // the small buffer spreads the run over many transfers
    int replaced = 0;
    qmtest::fail_each_operation(sweep, total, [&](const qmtest::FailedRun<Outcome>& f) {
        const Outcome& r = f.result;
        const auto files = f.dir.files();
        const std::string what = "operation " + std::to_string(f.number) + " (" + f.faults.failed_operation() + ")";
        // The replacement swaps the work file in and removes the old file
        // it swapped out: that file stays under the work name when its
        // remove fails, and nothing else does.
        const bool old_file_left = f.faults.failed_operation() == "remove";
        ASSERT_EQ(files.size(), old_file_left ? 2U : 1U) << what << ": a work file was left";
        if (old_file_left) {
            EXPECT_EQ(files.at("QMCV_CFG.$$$"), old_bytes) << what;
        }
        const Bytes& now = files.at("memo.cfg");
        if (now == new_bytes) {
            // Only operations whose failure cannot matter end in success.
            ++replaced;
            EXPECT_EQ(r.status, 0) << what;
            EXPECT_EQ(r.out, "") << what;
            EXPECT_EQ(f.dir.mode("memo.cfg"), qmtest::kept_mode(0640U)) << what;
        } else {
            EXPECT_EQ(now, old_bytes) << what << ": the source changed";
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_TRUE(ends_with(r.out, abort_msg())) << what << ": " << qmtest::from_cp932(r.out);
        }
    });
    std::printf("[sweep] cfg: %ld operations failed in turn, %d of them harmless (the file was still replaced)\n",
                total, replaced);
    // The four looks for work files an earlier run left, the closes of the
    // sources, the remove of the old file, the directory sync and the unlock
    // after the exchange.
    EXPECT_GE(replaced, 7);
    EXPECT_LT(replaced, 12);
}

// What the failure of operation k of a clean run must print; empty when it
// cannot matter and the conversion succeeds.
Bytes report_for(const std::vector<std::string>& log, std::size_t k) {
    const std::string& op = log[k];
    auto count_before = [&](const char* name) {
        return std::count(log.begin(), log.begin() + static_cast<long>(k), name);
    };
    if (op == "lock_dir" || op == "create_work") return workfile_failed();
    // The first stat asks for a journal of a set left half replaced, the
    // next four for work files an earlier run left (one not looked at is
    // left); the later ones check that the source is still the file that
    // was read and, after the exchange, that the file swapped out is it.
    if (op == "stat") {
        const auto before = count_before("stat");
        if (before == 0) return workfile_failed();
        return before <= 4 ? "" : replace_failed("MEMO.CFG");
    }
    if (op == "resolve" || op == "open_read" || op == "read_attributes") return open_failed("MEMO.CFG");
    if (op == "read" || op == "seek_set") return bad_content("MEMO.CFG");
    if (op == "write" || op == "sync" || op == "stat_open") return write_failed();
    if (op == "close") return count_before("sync") > 0 ? write_failed() : "";  // the work file's, or a source's
    // The replacement: an exchange, or where the file system has none (it
    // fails as unsupported) a rename.
    if (op == "write_attributes" || op == "may_write" || op == "exchange" || op == "rename")
        return replace_failed("MEMO.CFG");
    // After the exchange: the remove of the old file swapped out.
    if (op == "remove" || op == "sync_dir" || op == "unlock_dir") return "";
    return "unexpected " + op;
}

TEST(CfgFaultSweep, EachFailedOperationGivesItsReport) {
    const auto sweep = cfg_sweep(SMALL_BUFFER, 0640);
    const auto clean = qmtest::clean_run(sweep);
    ASSERT_EQ(clean.result.status, 0);
    const std::vector<std::string>& log = clean.operations;
    qmtest::fail_each_operation(sweep, static_cast<long>(log.size()), [&](const qmtest::FailedRun<Outcome>& f) {
        const auto k = static_cast<std::size_t>(f.number) - 1;
        ASSERT_EQ(f.faults.failed_operation(), log[k]);
        EXPECT_EQ(f.result.out, report_for(log, k))
            << "operation " << k + 1 << " (" << log[k] << "): " << qmtest::from_cp932(f.result.out);
    });
}

TEST(CfgFaultSweep, NoBufferFailureLosesData) {
    const Bytes old_bytes = cfg_v201();
    const auto sweep = cfg_sweep(0, 0644);
    const long total = qmtest::fail_each_buffer(
        sweep, [](const Outcome& clean) { ASSERT_EQ(clean.status, 0); },
        [&](long j, const Outcome& r, const ScratchDir& dir) {
            EXPECT_EQ(r.out, no_memory()) << "request " << j;
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(dir.files(), (std::map<std::string, Bytes>{{"memo.cfg", old_bytes}})) << "request " << j;
        });
    ASSERT_GE(total, 6);  // header check (2), source and work streams, two record widenings (4)
    std::printf("[sweep] cfg: %ld buffers failed in turn\n", total);
}
