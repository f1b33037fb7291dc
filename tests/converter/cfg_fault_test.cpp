// Every file operation of a CFG conversion, and every buffer it obtains,
// made to fail in turn: the source keeps its old bytes (or, once the rename
// has happened, holds the new ones) and no work file is left.
#include <gtest/gtest.h>

#include <cstdio>

#include "cfg_fixture.h"
#include "platform/buffer.h"
#include "platform/fault_file_services.h"

using namespace convtest;
using qmtest::ScratchDir;

namespace {

constexpr std::size_t SMALL_BUFFER = 64;  // many reads and writes per run

long clean_run_operations() {
    ScratchDir dir;
    dir.write("memo.cfg", cfg_v201(), 0640);
    plat::PosixFileServices posix(dir.path());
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
        plat::PosixFileServices posix(dir.path());
        plat::FaultFileServices fs(posix);
        fs.fail_at(k);
        auto r = run_in(fs, {"memo.cfg"}, SMALL_BUFFER);
        const auto files = dir.files();
        const std::string what = "operation " + std::to_string(k) + " (" + fs.failed_operation() + ")";
        ASSERT_EQ(files.size(), 1U) << what << ": a work file was left";
        const Bytes& now = files.at("memo.cfg");
        if (now == new_bytes) {
            // Only operations whose failure cannot matter end in success.
            ++replaced;
            EXPECT_EQ(r.status, 0) << what;
            EXPECT_EQ(r.out, "") << what;
            EXPECT_EQ(dir.mode("memo.cfg"), 0640U) << what;
        } else {
            EXPECT_EQ(now, old_bytes) << what << ": the source changed";
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_TRUE(ends_with(r.out, abort_msg())) << what << ": " << qmtest::from_cp932(r.out);
        }
    }
    std::printf("[sweep] cfg: %ld operations failed in turn, %d of them harmless (the file was still replaced)\n", total, replaced);
    // The closes of the sources, the directory sync and the unlock after the rename.
    EXPECT_GE(replaced, 3);
    EXPECT_LT(replaced, 8);
}

TEST(CfgFaultSweep, EachFailedOperationGivesItsReport) {
    const Bytes old_bytes = cfg_v201();
    const long total = clean_run_operations();
    // The first failure of each kind, with what it must print.
    std::map<std::string, Bytes> expected = {
        {"resolve", open_failed("MEMO.CFG")},   {"open_read", open_failed("MEMO.CFG")},
        {"lock_dir", workfile_failed()},        {"create_work", workfile_failed()},
        {"write", write_failed()},              {"set_mode", write_failed()},
        {"sync", write_failed()},               {"rename", replace_failed("MEMO.CFG")},
    };
    std::map<std::string, bool> seen;
    for (long k = 1; k <= total; ++k) {
        ScratchDir dir;
        dir.write("memo.cfg", old_bytes, 0640);
        plat::PosixFileServices posix(dir.path());
        plat::FaultFileServices fs(posix);
        fs.fail_at(k);
        auto r = run_in(fs, {"memo.cfg"}, SMALL_BUFFER);
        const std::string op = fs.failed_operation();
        if (!expected.count(op) || seen[op]) continue;
        seen[op] = true;
        EXPECT_EQ(r.out, expected[op]) << op << ": " << qmtest::from_cp932(r.out);
    }
    for (const auto& [op, text] : expected) EXPECT_TRUE(seen[op]) << op << " never happened";

    // A failed read of the header or the body counts as damaged content.
    ScratchDir dir;
    dir.write("memo.cfg", old_bytes);
    plat::PosixFileServices posix(dir.path());
    plat::FaultFileServices fs(posix);
    fs.fail_at(3);  // resolve, open_read, read
    auto r = run_in(fs, {"memo.cfg"}, SMALL_BUFFER);
    ASSERT_EQ(fs.failed_operation(), "read");
    EXPECT_EQ(r.out, bad_content("MEMO.CFG"));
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
