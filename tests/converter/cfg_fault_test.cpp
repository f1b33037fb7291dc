// Every file operation of a CFG conversion, and every buffer it obtains,
// made to fail in turn: the source keeps its old bytes (or, once the rename
// has happened, holds the new ones) and no work file is left.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>

#include "cfg_fixture.h"
#include "platform/testing/alloc_faults.h"
#include "platform/testing/fault_file_services.h"
#include "system_file_services.h"

using namespace convtest;
using qmtest::ScratchDir;

namespace {

constexpr std::size_t SMALL_BUFFER = 64;  // many reads and writes per run

long clean_run_operations() {
    ScratchDir dir;
    dir.write("memo.cfg", cfg_v201(), 0640);
    plat::NativeFileServices posix(dir.path());
    plat::FaultFileServices fs(posix);
    auto r = run_in(fs, {"memo.cfg"}, SMALL_BUFFER);
    EXPECT_EQ(r.status, 0);
    return fs.operations();
}

bool ends_with(const Bytes& s, const Bytes& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(CfgFaultSweep, NoFailedOperationLosesData) {
    const Bytes old_bytes = cfg_v201();
    const Bytes new_bytes = cfg_v300_of(old_bytes);
    const long total = clean_run_operations();
    ASSERT_GT(total, 40);  // the small buffer spreads the run over many transfers
    int replaced = 0;
    for (long k = 1; k <= total; ++k) {
        ScratchDir dir;
        dir.write("memo.cfg", old_bytes, 0640);
        plat::NativeFileServices posix(dir.path());
        plat::FaultFileServices fs(posix);
        fs.fail_at(k);
        auto r = run_in(fs, {"memo.cfg"}, SMALL_BUFFER);
        const auto files = dir.files();
        const std::string what = "operation " + std::to_string(k) + " (" + fs.failed_operation() + ")";
        // The replacement swaps the work file in and removes the old file
        // it swapped out: that file stays under the work name when its
        // remove fails, and nothing else does.
        const bool old_file_left = fs.failed_operation() == "remove";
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
            EXPECT_EQ(dir.mode("memo.cfg"), qmtest::kept_mode(0640U)) << what;
        } else {
            EXPECT_EQ(now, old_bytes) << what << ": the source changed";
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_TRUE(ends_with(r.out, abort_msg())) << what << ": " << qmtest::from_cp932(r.out);
        }
    }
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
    const Bytes old_bytes = cfg_v201();
    std::vector<std::string> log;
    {
        ScratchDir dir;
        dir.write("memo.cfg", old_bytes, 0640);
        plat::NativeFileServices posix(dir.path());
        plat::FaultFileServices fs(posix);
        ASSERT_EQ(run_in(fs, {"memo.cfg"}, SMALL_BUFFER).status, 0);
        log = fs.log();
    }
    for (std::size_t k = 0; k < log.size(); ++k) {
        ScratchDir dir;
        dir.write("memo.cfg", old_bytes, 0640);
        plat::NativeFileServices posix(dir.path());
        plat::FaultFileServices fs(posix);
        fs.fail_at(static_cast<long>(k) + 1);
        auto r = run_in(fs, {"memo.cfg"}, SMALL_BUFFER);
        ASSERT_EQ(fs.failed_operation(), log[k]);
        EXPECT_EQ(r.out, report_for(log, k))
            << "operation " << k + 1 << " (" << log[k] << "): " << qmtest::from_cp932(r.out);
    }
}

TEST(CfgFaultSweep, NoBufferFailureLosesData) {
    const Bytes old_bytes = cfg_v201();
    plat::AllocFaults::requests = 0;
    {
        ScratchDir dir;
        dir.write("memo.cfg", old_bytes);
        ASSERT_EQ(run_in(dir, {"memo.cfg"}).status, 0);
    }
    const long total = plat::AllocFaults::requests;
    ASSERT_GE(total, 6);  // header check (2), source and work streams, two record widenings (4)
    std::printf("[sweep] cfg: %ld buffers failed in turn\n", total);
    for (long j = 1; j <= total; ++j) {
        ScratchDir dir;
        dir.write("memo.cfg", old_bytes);
        plat::AllocFaults::fail_in = j;
        auto r = run_in(dir, {"memo.cfg"});
        plat::AllocFaults::fail_in = 0;
        EXPECT_EQ(r.out, no_memory()) << "request " << j;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(dir.files(), (std::map<std::string, Bytes>{{"memo.cfg", old_bytes}})) << "request " << j;
    }
}
