// Every file-service operation and every buffer of a clean run made to fail
// in turn: the source keeps its old bytes or, once renamed over, the new
// ones; no work file remains; one message, unless the failure cost nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "kernel_param.h"
#include "support/fault_sweep.h"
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
};

// `files` widened by naming `name`, with the small buffer, on threads of the
// tool's own or not.
qmtest::FaultSweep<Outcome> text_sweep(const Tree& files, const std::string& name, bool on_threads = false) {
    return {.lay_out = [files](const ScratchDir& d) { write_tree(d, files); },
            .run =
                [name](plat::FileServices& fs) {
                    plat::StringConsole con;
                    const int status = run_qmwide(fs, con, {name}, SMALL_BUFFER);
                    return Outcome{status, con.text};
                },
            .on_threads = on_threads};
}

std::string sj_line(const Message& msg) { return std::string(msg.texts[0].sjis) + "\n"; }

// The message a failed operation prints, by the operations that call for
// it; any other failure (a write, sync, stat_open or close of the work file)
// is a failed write.
struct Report {
    std::vector<std::string> ops;
    const Message* message;
};
const Report REPORTS[] = {
    {.ops = {"open_directory", "open_read", "read_attributes"}, .message = &WMSG_SOURCE_OPEN_FAILED},
    {.ops = {"lock_dir", "create_work"}, .message = &WMSG_WORKFILE_CREATE_FAILED},
    {.ops = {"read"}, .message = &WMSG_READ_FAILED},
    {.ops = {"write_attributes", "may_write", "stat", "exchange", "rename"}, .message = &WMSG_REPLACE_FAILED},
};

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

    const auto sweep = text_sweep({{name, old_text}}, name, on_threads);
    const auto clean = qmtest::clean_run(sweep);
    ASSERT_EQ(clean.result.status, 0);
    ASSERT_EQ(clean.result.out, "");
    const Tree done = tree_of(clean.dir->path());
    ASSERT_TRUE(done == (Tree{{name, new_text}})) << summary(done);
    const std::vector<std::string>& ops = clean.operations;
    ASSERT_GT(ops.size(), 100U);  // the small buffer spreads the text over many reads and writes

    // Failures that change nothing: the stat that asks whether the work
    // file's name is the source's (a missing work file fails it too), the
    // close of the fully read source, and the directory sync, the remove of
    // the old file the exchange swapped out (left under the work name) and
    // the unlock after the exchange. The later stats are the checks that
    // the source is still the file that was read, before the exchange and
    // of what it swapped out: without them nothing is replaced.
    qmtest::fail_each_operation(sweep, static_cast<long>(ops.size()), [&](const qmtest::FailedRun<Outcome>& f) {
        const auto k = static_cast<std::size_t>(f.number);
        const Outcome& o = f.result;
        const Tree files = tree_of(f.dir.path());
        const std::string op = f.faults.failed_operation();
        SCOPED_TRACE("operation " + std::to_string(k) + ": " + op);
        if (!on_threads) {
            ASSERT_EQ(op, ops[k - 1]);
        }
        const std::vector<std::string>& log = f.faults.log();
        ASSERT_GE(log.size(), k);
        const auto before = log.begin() + static_cast<std::ptrdiff_t>(k);
        const bool source_close = op == "close" && std::count(log.begin(), before, "close") == 1;
        const bool first_stat = op == "stat" && std::count(log.begin(), before, "stat") == 1;
        const bool old_file_left = op == "remove";
        // A failed lookup of the listed spelling leaves the name as typed.
        const bool harmless =
            first_stat || source_close || old_file_left || op == "resolve" || op == "sync_dir" || op == "unlock_dir";
        if (harmless) {
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.out, "");
            Tree expected{{name, new_text}};
            if (old_file_left) expected["doc/tmpfile.$$$"] = old_text;
            EXPECT_TRUE(files == expected) << summary(files);
            return;
        }
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(files == (Tree{{name, old_text}})) << summary(files);
        const Message* want = &WMSG_CANNOT_WRITE;  // write, sync, stat_open, close of the work file
        for (const Report& row : REPORTS)
            if (std::find(row.ops.begin(), row.ops.end(), op) != row.ops.end()) want = row.message;
        EXPECT_EQ(o.out, sj_line(*want)) << qmtest::from_cp932(o.out);
    });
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
    const Bytes old_text = mixed_text(20);
    const long buffers = qmtest::fail_each_buffer(
        text_sweep({{"m.txt", old_text}}, "m.txt"), [](const Outcome& clean) { ASSERT_EQ(clean.status, 0); },
        [&](long k, const Outcome& o, const ScratchDir& dir) {
            SCOPED_TRACE("buffer " + std::to_string(k));
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, sj_line(k == 1 ? WMSG_SOURCE_OPEN_FAILED : WMSG_WORKFILE_CREATE_FAILED));
            const Tree files = tree_of(dir.path());
            EXPECT_TRUE(files == (Tree{{"m.txt", old_text}})) << summary(files);
        });
    ASSERT_GE(buffers, 2);
    std::printf("[sweep] qmwide: %ld buffers failed in turn\n", buffers);
}

// A full disk (or quota) at the create of the work file is a failed write,
// as at any write; any other failure of the create is the work file's.
TEST(FullDisk, AtTheCreateOfTheWorkFileIsAFailedWrite) {
    const Bytes old_text = mixed_text(5);
    const auto sweep = text_sweep({{"m.txt", old_text}}, "m.txt");
    const auto clean = qmtest::clean_run(sweep);
    ASSERT_EQ(clean.result.status, 0);
    const std::vector<long> creates = qmtest::numbers_of(clean.operations, "create_work");
    ASSERT_FALSE(creates.empty());
    struct Error {
        int error;
        const Message* report;
    };
    const Error errors[] = {
        {.error = ENOSPC, .report = &WMSG_CANNOT_WRITE},
#ifdef EDQUOT  // no quotas on Windows
        {.error = EDQUOT, .report = &WMSG_CANNOT_WRITE},
#endif
        {.error = EIO, .report = &WMSG_WORKFILE_CREATE_FAILED},
        {.error = EACCES, .report = &WMSG_WORKFILE_CREATE_FAILED},
    };
    for (const Error& e : errors) {
        qmtest::fail_operations(sweep, {creates.front()}, e.error, [&](const qmtest::FailedRun<Outcome>& f) {
            EXPECT_EQ(f.result.status, 1) << "errno " << e.error;
            EXPECT_EQ(f.result.out, sj_line(*e.report))
                << "errno " << e.error << ": " << qmtest::from_cp932(f.result.out);
            const Tree files = tree_of(f.dir.path());
            EXPECT_TRUE(files == (Tree{{"m.txt", old_text}})) << summary(files);
        });
    }
}
