// SIGINT, SIGTERM, SIGHUP and SIGPIPE at many instants of a run on a large
// input: the real binaries, traced, get the signal at chosen system calls
// (spread over the run, and at every one around the commit). Afterwards no
// work file is left, except that a set stopped after its first rename
// keeps its journal and the work files still to be renamed; every file
// holds its old or its new bytes; and the next run completes the work.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "crash/kill_harness.h"
#include "crash/scale.h"
#include "hostile_fixture.h"

using namespace hostile;

namespace {

using Files = std::map<std::string, Bytes>;

const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

struct Subject {
    const char* what;
    crash::Tool tool;
    Files before;
    Files after;  // after a clean run
    // The names the run replaces, in the order it renames them, each with
    // its work file.
    std::vector<std::pair<std::string, std::string>> replaced;
    std::string journal;  // of a commit of several renames
    int done_status;      // of a run on what a clean run left
};

struct Tally {
    long signalled = 0;  // runs the signal ended
    long left_old = 0;
    long left_new = 0;
    long left_pending = 0;  // a set stopped after its first rename, with its journal
    std::vector<std::string> faults;
};

// What a run ended by a signal left, and the run after it.
void check_after_signal(const ScratchDir& dir, const Subject& s, Tally& t, const std::string& what) {
    auto fault = [&](const std::string& f) { t.faults.push_back(what + ": " + f); };
    const Files left = dir.files();
    const bool journal = !s.journal.empty() && left.count(s.journal);
    int renamed = 0;
    for (const auto& [name, work] : s.replaced) {
        if (!left.count(name)) return fault(name + " is gone");
        if (left.at(name) != s.after.at(name) && left.at(name) != s.before.at(name))
            return fault(name + " holds neither its old nor its new bytes");
        renamed += left.at(name) == s.after.at(name);
    }
    const int all = static_cast<int>(s.replaced.size());
    // A set stopped after its first rename keeps its journal (and after its
    // last, before the journal went, only the journal).
    if (journal && renamed == 0)
        return fault("the journal (" + std::to_string(left.at(s.journal).size()) + " bytes) left with the set all old");
    if (!journal && renamed != 0 && renamed != all) return fault("a set part new without its journal");
    for (const auto& [name, work] : s.replaced) {
        // Only a set left part new keeps the work files still to be renamed.
        const bool pending = journal && left.at(name) != s.after.at(name);
        if (pending && !left.count(work)) return fault(work + " is gone, with " + name + " still old");
        if (pending && left.at(work) != s.after.at(name)) return fault(work + " does not hold the new bytes");
        // The old file an exchange swapped out, left until the directory is
        // synced: litter that the next run removes, not loss.
        const bool swapped_out =
            left.count(work) && left.at(name) == s.after.at(name) && left.at(work) == s.before.at(name);
        if (!pending && left.count(work) && !swapped_out) {
            const Bytes& bytes = left.at(work);
            return fault(work + " is left, holding " +
                         (bytes == s.before.at(name)  ? "the old bytes of " + name
                          : bytes == s.after.at(name) ? "the new bytes of " + name
                                                      : std::to_string(bytes.size()) + " bytes"));
        }
    }
    for (const auto& [name, bytes] : left) {
        const bool expected =
            s.before.count(name) || (journal && name == s.journal) ||
            std::any_of(s.replaced.begin(), s.replaced.end(), [&n = name](const auto& r) { return r.second == n; });
        if (!expected) return fault("left " + name);
        if (s.before.count(name) && s.after.at(name) == s.before.at(name) && bytes != s.before.at(name))
            return fault(name + " changed");
    }
    ++(journal ? t.left_pending : renamed == 0 ? t.left_old : t.left_new);
    // A set all new is converted already; anything else is done by this run.
    const int expected = renamed == all && !journal ? s.done_status : 0;
    const Ran again = run_tool(s.tool.program, s.tool.args, dir.path());
    if (again.status != expected || dir.files() != s.after)
        fault("the next run (exit " + std::to_string(again.status) + ": " + qmtest::from_cp932(again.out) +
              ") did not complete the work");
}

// The signal at `spread` stops evenly over the run up to `dense` stops
// before its first rename, and at every stop from there to its end.
void signal_campaign(const Subject& s, long spread, long dense) {
    crash::Trace trace;
    {
        ScratchDir dir;
        for (const auto& [name, bytes] : s.before) dir.write(name, bytes);
        trace = crash::trace_run(s.tool, dir.path());
        ASSERT_EQ(trace.status, 0);
        ASSERT_TRUE(dir.files() == s.after);
        ASSERT_GT(trace.first_rename, 0);
    }
    std::vector<long> stops;
    const long dense_from = std::max(1L, trace.first_rename - dense);
    for (long k = 1; k < dense_from; k += std::max(1L, dense_from / spread)) stops.push_back(k);
    // The last stop is the entry to the exit, after which no signal is taken.
    for (long k = dense_from; k < trace.stops; ++k) stops.push_back(k);
    for (int sig : SIGNALS) {
        Tally tally;
        std::mutex mu;
        in_parallel(stops.size(), [&](std::size_t i) {
            ScratchDir dir;
            // In memory where it can be: what a signal leaves does not
            // depend on the file system, and hundreds of runs that write
            // and sync tens of megabytes would wait on the disk.
            std::unique_ptr<Mount> memory;
            if (is_root()) memory = std::make_unique<Mount>("-t tmpfs -o size=256m tmpfs", dir.path());
            for (const auto& [name, bytes] : s.before) dir.write(name, bytes);
            const crash::Ending e = crash::run_signalled_at_stop(s.tool, dir.path(), stops[i], sig);
            const std::string what = std::string(strsignal(sig)) + " at stop " + std::to_string(stops[i]);
            Tally mine;
            if (e.signal == sig) {
                ++mine.signalled;
                check_after_signal(dir, s, mine, what);
            } else {
                mine.faults.push_back(what + ": the run ended with exit " + std::to_string(e.status) + ", signal " +
                                      std::to_string(e.signal));
            }
            std::lock_guard<std::mutex> lock(mu);
            tally.signalled += mine.signalled;
            tally.left_old += mine.left_old;
            tally.left_new += mine.left_new;
            tally.left_pending += mine.left_pending;
            tally.faults.insert(tally.faults.end(), mine.faults.begin(), mine.faults.end());
        });
        std::printf(
            "[signal] %s, %s: %zu runs of %ld stops (first rename at %ld); ended by it %ld; left old %ld, "
            "new %ld, stopped between renames %ld\n",
            s.what, strsignal(sig), stops.size(), trace.stops, trace.first_rename, tally.signalled, tally.left_old,
            tally.left_new, tally.left_pending);
        report_faults(s.what, tally.faults);
    }
}

Files sample(const std::vector<std::string>& args) {
    ScratchDir dir;
    const Ran r = run_tool(QMSAMPLE_PATH, args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return dir.files();
}

Files converted(const crash::Tool& tool, const Files& before) {
    ScratchDir dir;
    for (const auto& [name, bytes] : before) dir.write(name, bytes);
    EXPECT_EQ(run_tool(tool.program, tool.args, dir.path()).status, 0);
    return dir.files();
}

}  // namespace

TEST(Signal, WidenerSignalledAnywhereLeavesNoWorkFile) {
    if (crash::SIGNALS_DEFERRED)
        GTEST_SKIP() << "ThreadSanitizer defers a signal's handler past the stop it was sent at";
    Subject s{"qmwide", {QMWIDE_PATH, {"T.TXT"}}, {}, {}, {{"T.TXT", "tmpfile.$$$"}}, "", 0};
    const std::size_t bytes = crash::SANITIZED ? std::size_t{2} << 20 : std::size_t{16} << 20;
    s.before = sample({"text", "T.TXT", std::to_string(bytes)});
    s.after = converted(s.tool, s.before);
    ASSERT_NE(s.after.at("T.TXT"), s.before.at("T.TXT"));
    signal_campaign(s, 4, 14);
}

TEST(Signal, ConverterSignalledAnywhereLeavesNoWorkFileButAPendingSet) {
    if (crash::SIGNALS_DEFERRED)
        GTEST_SKIP() << "ThreadSanitizer defers a signal's handler past the stop it was sent at";
    Subject s{"qmconv set",
              {QMCONV_PATH, {"memo.idx"}},
              {},
              {},
              {{"MEMO.IDX", "QMCV_IDX.$$$"}, {"MEMO.USF", "QMCV_USF.$$$"}, {"MEMO.GPI", "QMCV_GPI.$$$"}},
              "QMCV_SET.$$$",
              1};
    s.before = sample({"index", "MEMO", crash::SANITIZED ? "500" : "3000"});
    s.after = converted(s.tool, s.before);
    for (const auto& [name, work] : s.replaced) ASSERT_NE(s.after.at(name), s.before.at(name));
    signal_campaign(s, 8, 24);
}

// Standard output and error are pipes no one reads: a run that prints
// nothing is not hindered; one that prints ends there, with nothing left
// behind.
TEST(Signal, OutputToAClosedPipe) {
    struct Closed {
        const char* what;
        const char* tool;
        std::string arg;
        Files before;
        Files after;
        bool prints;
    };
    const Closed cases[] = {
        {"qmconv converts", QMCONV_PATH, "memo.idx", SET.old_files, SET.new_files, false},
        {"qmconv refuses a converted set", QMCONV_PATH, "memo.idx", SET.new_files, SET.new_files, true},
        {"qmwide widens", QMWIDE_PATH, "m.txt", {{"m.txt", TEXT}}, {{"m.txt", widened(TEXT)}}, false},
        {"qmwide finds no file", QMWIDE_PATH, "none.txt", {{"m.txt", TEXT}}, {{"m.txt", TEXT}}, true},
    };
    for (const Closed& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (const auto& [name, bytes] : c.before) dir.write(name, bytes);
        RunOptions options;
        options.closed_output = true;
        const Ran r = ToolRun(c.tool, {c.arg}, dir.path(), options).wait();
        EXPECT_FALSE(r.hung);
        if (c.prints) {
            EXPECT_TRUE(r.signal == SIGPIPE || (r.signal == 0 && r.status == 1))
                << "exit " << r.status << ", signal " << r.signal;
        } else {
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, 0);
        }
        EXPECT_TRUE(dir.files() == c.after);
    }
}
