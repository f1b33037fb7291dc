// Every file-service operation and every buffer of a clean run made to fail
// in turn: the source keeps its old bytes or, once renamed over, the new
// ones; no work file remains; one message, unless the failure cost nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "kernel_param.h"
#include "platform/testing/alloc_faults.h"
#include "platform/testing/fault_file_services.h"
#include "platform/testing/thread_safe_file_services.h"
#include "system_file_services.h"
#include "wide_fixture.h"
#include "widener/frontend.h"
#include "widener/messages.h"

using namespace qmwide;
using namespace widetest;
using qmtest::ScratchDir;

namespace {

constexpr std::size_t SMALL_BUFFER = 64;

struct Outcome {
    int status;
    Bytes out;
    Tree files;
};

Outcome run_with(plat::FileServices& fs, const ScratchDir& dir, const std::vector<std::string>& args) {
    plat::StringConsole con;
    int status = run_qmwide(fs, con, args, SMALL_BUFFER);
    return {status, con.text, tree_of(dir.path())};
}

std::string sj_line(const Message& msg) { return std::string(msg.texts[0].sjis) + "\n"; }

// Each sweep on each kernel.
class FaultSweep : public OnEachKernel {};

INSTANTIATE_TEST_SUITE_P(EachKernel, FaultSweep, ::testing::ValuesIn(WIDEN_KERNELS), kernel_param_name);

// Every operation of a clean run failed in turn. With `on_threads` the
// run reads its source and writes its work file from threads of their own,
// as on a real system: those calls then mix with the others in an order
// that varies, so each failure is judged by the operation that failed in
// that run.
void fail_every_operation(bool on_threads) {
    // A source in a subdirectory, so the work file's place is exercised too.
    const std::string name = "doc/memo.txt";
    const Bytes old_text = mixed_text(110);
    ASSERT_GT(old_text.size(), 4000U);
    const Bytes new_text = model_widen(old_text).out;

    ScratchDir dir;
    write_tree(dir, {{name, old_text}});
    plat::NativeFileServices posix(dir.path());
    auto run = [&](plat::FaultFileServices& fs) {
        if (!on_threads) return run_with(fs, dir, {name});
        plat::ThreadSafeFileServices threads(fs);
        return run_with(threads, dir, {name});
    };
    plat::FaultFileServices clean(posix);
    Outcome ok = run(clean);
    ASSERT_EQ(ok.status, 0);
    ASSERT_EQ(ok.out, "");
    ASSERT_TRUE(ok.files == (Tree{{name, new_text}})) << summary(ok.files);
    const std::vector<std::string> ops = clean.log();
    ASSERT_GT(ops.size(), 100U);  // the small buffer spreads the text over many reads and writes

    // Failures that change nothing: the stat that asks whether the work
    // file's name is the source's (a missing work file fails it too), the
    // close of the fully read source, and the directory sync, the remove of
    // the old file the exchange swapped out (left under the work name) and
    // the unlock after the exchange. The later stats are the checks that
    // the source is still the file that was read, before the exchange and
    // of what it swapped out: without them nothing is replaced.
    for (std::size_t k = 1; k <= ops.size(); ++k) {
        write_tree(dir, {{name, old_text}});
        plat::FaultFileServices fs(posix);
        fs.fail_at(static_cast<long>(k));
        Outcome o = run(fs);
        const std::string op = fs.failed_operation();
        SCOPED_TRACE("operation " + std::to_string(k) + ": " + op);
        if (!on_threads) {
            ASSERT_EQ(op, ops[k - 1]);
        }
        ASSERT_GE(fs.log().size(), k);
        const auto before = fs.log().begin() + static_cast<std::ptrdiff_t>(k);
        const bool source_close = op == "close" && std::count(fs.log().begin(), before, "close") == 1;
        const bool first_stat = op == "stat" && std::count(fs.log().begin(), before, "stat") == 1;
        const bool old_file_left = op == "remove";
        // A failed lookup of the listed spelling leaves the name as typed.
        const bool harmless =
            first_stat || source_close || old_file_left || op == "resolve" || op == "sync_dir" || op == "unlock_dir";
        if (harmless) {
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.out, "");
            Tree expected{{name, new_text}};
            if (old_file_left) expected["doc/tmpfile.$$$"] = old_text;
            EXPECT_TRUE(o.files == expected) << summary(o.files);
            continue;
        }
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(o.files == (Tree{{name, old_text}})) << summary(o.files);
        const Message* want = &WMSG_CANNOT_WRITE;  // write, sync, stat_open, close of the work file
        if (op == "open_directory" || op == "open_read" || op == "read_attributes") want = &WMSG_SOURCE_OPEN_FAILED;
        if (op == "lock_dir" || op == "create_work") want = &WMSG_WORKFILE_CREATE_FAILED;
        if (op == "read") want = &WMSG_READ_FAILED;
        if (op == "write_attributes" || op == "may_write" || op == "stat" || op == "exchange" || op == "rename")
            want = &WMSG_REPLACE_FAILED;
        EXPECT_EQ(o.out, sj_line(*want)) << qmtest::from_cp932(o.out);
    }
    std::printf("[sweep] qmwide%s: %zu operations failed in turn\n", on_threads ? " on threads" : "", ops.size());
    const std::set<std::string> kinds(ops.begin(), ops.end());
    for (const char* op :
         {"open_directory", "lock_dir", "open_read", "read_attributes", "resolve", "stat", "create_work", "read",
          "write", "write_attributes", "sync", "stat_open", "close", "may_write", "exchange", "sync_dir", "unlock_dir"})
        EXPECT_TRUE(kinds.count(op)) << op << " never happened in a clean run";
}

}  // namespace

TEST_P(FaultSweep, EveryOperationOfARunFailsInTurn) { fail_every_operation(false); }

TEST(FaultSweepOnThreads, EveryOperationOfARunFailsInTurn) { fail_every_operation(true); }

TEST_P(FaultSweep, EveryBufferFailsInTurn) {
    ScratchDir dir;
    const Bytes old_text = mixed_text(20);
    plat::NativeFileServices posix(dir.path());
    plat::AllocFaults::requests = 0;
    dir.write("m.txt", old_text);
    ASSERT_EQ(run_with(posix, dir, {"m.txt"}).status, 0);
    const long buffers = plat::AllocFaults::requests;
    ASSERT_GE(buffers, 2);
    std::printf("[sweep] qmwide: %ld buffers failed in turn\n", buffers);
    for (long k = 1; k <= buffers; ++k) {
        SCOPED_TRACE("buffer " + std::to_string(k));
        dir.write("m.txt", old_text);
        plat::AllocFaults::fail_in = k;
        Outcome o = run_with(posix, dir, {"m.txt"});
        plat::AllocFaults::fail_in = 0;
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, sj_line(k == 1 ? WMSG_SOURCE_OPEN_FAILED : WMSG_WORKFILE_CREATE_FAILED));
        EXPECT_TRUE(o.files == (Tree{{"m.txt", old_text}})) << summary(o.files);
    }
}

// A full disk (or quota) at the create of the work file is a failed write,
// as at any write; any other failure of the create is the work file's.
TEST(FullDisk, AtTheCreateOfTheWorkFileIsAFailedWrite) {
    const Bytes old_text = mixed_text(5);
    long create = 0;
    {
        ScratchDir dir;
        dir.write("m.txt", old_text);
        plat::NativeFileServices posix(dir.path());
        plat::FaultFileServices fs(posix);
        ASSERT_EQ(run_with(fs, dir, {"m.txt"}).status, 0);
        for (std::size_t k = 0; k < fs.log().size() && create == 0; ++k)
            if (fs.log()[k] == "create_work") create = static_cast<long>(k) + 1;
    }
    ASSERT_GT(create, 0);
    const std::pair<int, const Message*> errors[] = {
        {ENOSPC, &WMSG_CANNOT_WRITE},
#ifdef EDQUOT  // no quotas on Windows
        {EDQUOT, &WMSG_CANNOT_WRITE},
#endif
        {EIO, &WMSG_WORKFILE_CREATE_FAILED},
        {EACCES, &WMSG_WORKFILE_CREATE_FAILED},
    };
    for (const auto& [error, report] : errors) {
        ScratchDir dir;
        dir.write("m.txt", old_text);
        plat::NativeFileServices posix(dir.path());
        plat::FaultFileServices fs(posix);
        fs.fail_at(create);
        fs.fail_with(error);
        const Outcome o = run_with(fs, dir, {"m.txt"});
        EXPECT_EQ(o.status, 1) << "errno " << error;
        EXPECT_EQ(o.out, sj_line(*report)) << "errno " << error << ": " << qmtest::from_cp932(o.out);
        EXPECT_TRUE(o.files == (Tree{{"m.txt", old_text}})) << summary(o.files);
    }
}
