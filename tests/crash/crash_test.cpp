// The real binaries killed with SIGKILL at hundreds of instants: at random
// delays over the run's measured length, and at every system call around
// the commit. After each kill every source name must hold exactly its old or
// its new bytes, and a new run must complete the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "kill_harness.h"
#include "scale.h"
#include "support/scratch.h"
#include "widener/kernel_param.h"

using qmtest::Bytes;
using qmtest::ScratchDir;
using Files = std::map<std::string, Bytes>;

namespace {

// One tool on one set of files.
struct Subject {
    crash::Tool tool;
    Files before;  // every file at the start
    Files after;   // every file after a clean run
    // The names the run replaces, in the order it renames them, each with
    // its work file.
    std::vector<std::pair<std::string, std::string>> replaced;
    // Exit status of a run on files that are already converted.
    int done_status = 0;
    // The journal of a commit of several renames, if the run writes one.
    std::string journal;
    // Each replaced file stands alone (a list of texts, not a set): any mix
    // of old and new is a state a kill may leave, and the next run finishes
    // the rest.
    bool independent = false;
};

// A journal is whole once its end mark is written; a whole one is carried
// out by the next run before anything else.
bool journal_whole(const Files& left, const Subject& s) {
    if (s.journal.empty() || !left.count(s.journal)) return false;
    const Bytes& j = left.at(s.journal);
    return j.size() >= 4 && j.compare(j.size() - 4, 4, "END\n") == 0;
}

struct Tally {
    long kills = 0;             // kills that landed on a running process
    long finished_first = 0;    // runs that ended before their kill
    long left_old = 0;          // every source still old after the kill
    long left_new = 0;          // every source replaced
    long left_mixed = 0;        // part of a set replaced
    long stale_work_files = 0;  // work files a kill left, overwritten by the next run
    std::map<std::string, long> mixed_states;
    std::vector<std::string> losses;  // anything but old-or-new bytes, or a rerun that did not complete
};

void write_all(const ScratchDir& dir, const Files& files) {
    for (const auto& [name, bytes] : files) dir.write(name, bytes);
}

// The sources of every kill are hard links to one written copy: the tools
// only read a source and rename over it, so the copy stays as it is (and
// would a tool write into a source, the check against `before` shows it).
// The files a tool only reads are linked from the master copy; those it
// replaces are copied, since a file with other links is not replaced.
void link_all(const ScratchDir& master, const ScratchDir& dir, const Files& files,
              const std::vector<std::pair<std::string, std::string>>& replaced) {
    for (const auto& [name, bytes] : files) {
        const bool copied =
            std::any_of(replaced.begin(), replaced.end(), [&n = name](const auto& r) { return r.first == n; });
        if (copied || ::link((master / name).c_str(), (dir / name).c_str()) != 0) dir.write(name, bytes);
    }
}

// Every regular file of a directory, each read with one call: the checks
// read tens of megabytes after every kill.
Files files_in(const ScratchDir& dir) {
    Files out;
    DIR* d = ::opendir(dir.path().c_str());
    if (d == nullptr) return out;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        int fd = ::open((dir / name).c_str(), O_RDONLY);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) ::close(fd);
            continue;
        }
        Bytes& b = out[name];
        b.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        for (ssize_t n; done < b.size() && (n = ::read(fd, b.data() + done, b.size() - done)) > 0;)
            done += static_cast<std::size_t>(n);
        b.resize(done);
        ::close(fd);
    }
    ::closedir(d);
    return out;
}

bool is_work_name(const Subject& s, const std::string& name) {
    if (name == s.journal) return true;
    for (const auto& [src, work] : s.replaced)
        if (work == name) return true;
    return false;
}

// Checks what a kill left, then runs the tool again and checks that the
// work is complete: for a set the kill left half replaced, the next run
// finishes it from its journal.
void check_after_kill(const ScratchDir& dir, const Subject& s, Tally& t, const std::string& what) {
    const Files left = files_in(dir);
    for (const auto& [name, old_bytes] : s.before) {
        auto it = left.find(name);
        if (it == left.end()) {
            t.losses.push_back(what + ": " + name + " is missing");
        } else if (it->second != old_bytes && it->second != s.after.at(name)) {
            t.losses.push_back(what + ": " + name + " holds " + std::to_string(it->second.size()) +
                               " bytes, neither old nor new");
        }
    }
    for (const auto& [name, bytes] : left) {
        if (s.before.count(name)) continue;
        if (is_work_name(s, name))
            ++t.stale_work_files;
        else
            t.losses.push_back(what + ": unexpected file " + name);
    }
    if (!t.losses.empty()) return;

    std::string state;
    int replaced = 0;
    for (const auto& [name, work] : s.replaced) {
        bool now_new = left.at(name) == s.after.at(name);
        replaced += now_new;
        state += now_new ? name + " new, " : name + " old, ";
    }
    const int again = crash::run_to_end(s.tool, dir.path());
    const bool whole_journal = journal_whole(left, s);
    if (replaced == 0 || replaced == static_cast<int>(s.replaced.size())) {
        (replaced == 0 ? t.left_old : t.left_new)++;
        // A whole journal is the conversion asked for, finished by the next
        // run; otherwise a set left old converts and one left new is refused.
        const int expected = whole_journal || replaced == 0 ? 0 : s.done_status;
        if (again != expected || files_in(dir) != s.after)
            t.losses.push_back(what + ": the next run (exit " + std::to_string(again) + ") did not complete");
        return;
    }
    ++t.left_mixed;
    ++t.mixed_states[state];
    if (s.independent) {
        if (again != 0 || files_in(dir) != s.after)
            t.losses.push_back(what + ": the next run (exit " + std::to_string(again) + ") did not finish the list");
        return;
    }
    // A set replaced in part: the next run finishes it from the journal,
    // and since that is the set it was asked to convert, succeeds.
    if (!whole_journal) t.losses.push_back(what + ": a half-replaced set without its journal");
    if (again != 0 || files_in(dir) != s.after)
        t.losses.push_back(what + ": the next run did not finish the half-replaced set");
}

// Runs `plans` kills (each a function that kills the tool once in the
// directory given) on as many threads as there are cores.
void run_kills(const Subject& s, const std::vector<std::function<crash::Ending(const std::string&)>>& plans,
               Tally& tally, const char* kind) {
    ScratchDir master;
    write_all(master, s.before);
    std::atomic<std::size_t> next{0};
    std::mutex mu;
    auto worker = [&] {
        for (std::size_t i = next++; i < plans.size(); i = next++) {
            ScratchDir dir;
            link_all(master, dir, s.before, s.replaced);
            crash::Ending e = plans[i](dir.path());
            Tally mine;
            if (e.killed) {
                ++mine.kills;
                check_after_kill(dir, s, mine, std::string(kind) + " kill " + std::to_string(i));
            } else {
                ++mine.finished_first;
            }
            std::lock_guard<std::mutex> lock(mu);
            tally.kills += mine.kills;
            tally.finished_first += mine.finished_first;
            tally.left_old += mine.left_old;
            tally.left_new += mine.left_new;
            tally.left_mixed += mine.left_mixed;
            tally.stale_work_files += mine.stale_work_files;
            for (const auto& [k, v] : mine.mixed_states) tally.mixed_states[k] += v;
            tally.losses.insert(tally.losses.end(), mine.losses.begin(), mine.losses.end());
        }
    };
    const unsigned n = std::max(2U, std::min(8U, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < n; ++i) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
}

// The whole campaign on one subject: a reference run, at least
// `timed_kills` kills at random delays over the measured run time, and
// kills at every stop from `before_rename` stops before the first rename to
// the end plus `spread` stops evenly over the rest.
void kill_campaign(const char* label, const Subject& s, long timed_kills, long before_rename, long spread) {
    // The clean run: its length and its system calls.
    double seconds = 0;
    for (int i = 0; i < 3; ++i) {
        ScratchDir dir;
        write_all(dir, s.before);
        int status = -1;
        double run = crash::run_seconds(s.tool, dir.path(), status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(files_in(dir), s.after);
        seconds = i == 0 ? run : std::min(seconds, run);
    }
    crash::Trace trace;
    {
        ScratchDir dir;
        write_all(dir, s.before);
        trace = crash::trace_run(s.tool, dir.path());
        ASSERT_EQ(trace.status, 0);
        ASSERT_EQ(files_in(dir), s.after);
        ASSERT_GT(trace.first_rename, 0);
    }

    Tally timed;
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<long> delay_us(0, static_cast<long>(seconds * 1.1e6));
    for (int round = 0; round < 6 && timed.kills < timed_kills; ++round) {
        std::vector<std::function<crash::Ending(const std::string&)>> plans;
        for (long i = 0; i < timed_kills - timed.kills + 20; ++i) {
            auto d = std::chrono::microseconds(delay_us(rng));
            plans.push_back([&s, d](const std::string& cwd) { return crash::run_killed_after(s.tool, cwd, d); });
        }
        run_kills(s, plans, timed, "timed");
    }

    Tally stopped;
    std::vector<std::function<crash::Ending(const std::string&)>> plans;
    const long dense_from = std::max(1L, trace.first_rename - before_rename);
    for (long k = 1; k < dense_from && spread > 0; k += std::max(1L, dense_from / spread))
        plans.push_back([&s, k](const std::string& cwd) { return crash::run_killed_at_stop(s.tool, cwd, k); });
    for (long k = dense_from; k <= trace.stops; ++k)
        plans.push_back([&s, k](const std::string& cwd) { return crash::run_killed_at_stop(s.tool, cwd, k); });
    run_kills(s, plans, stopped, "syscall");

    for (const auto& loss : timed.losses) ADD_FAILURE() << label << ": " << loss;
    for (const auto& loss : stopped.losses) ADD_FAILURE() << label << ": " << loss;
    EXPECT_GE(timed.kills, timed_kills);
    // The last stop is the exit itself, where the kill comes too late.
    EXPECT_GE(stopped.kills, trace.stops - dense_from);

    const long kills = timed.kills + stopped.kills;
    std::cout << "[crash] " << label << ": run " << static_cast<long>(seconds * 1000) << " ms, " << trace.stops
              << " system-call stops; " << timed.kills << " kills at random delays (" << timed.finished_first
              << " runs finished first), " << stopped.kills << " kills at system calls (every stop from " << dense_from
              << " to " << trace.stops << ", first rename at " << trace.first_rename << "); left "
              << timed.left_old + stopped.left_old << " old, " << timed.left_new + stopped.left_new << " new, "
              << timed.left_mixed + stopped.left_mixed << " half-replaced sets; "
              << timed.stale_work_files + stopped.stale_work_files << " stale work files overwritten; data lost "
              << timed.losses.size() + stopped.losses.size() << "\n";
    std::map<std::string, long> mixed = timed.mixed_states;
    for (const auto& [state, n] : stopped.mixed_states) mixed[state] += n;
    for (const auto& [state, n] : mixed) std::cout << "[crash]   left " << n << " times: " << state << "\n";
    ::testing::Test::RecordProperty("kills", std::to_string(kills));
    ::testing::Test::RecordProperty("data_lost", std::to_string(timed.losses.size() + stopped.losses.size()));
}

// Runs the tool once on `before` in a scratch directory and takes what it
// leaves as the converted files.
Files converted(const Subject& s) {
    ScratchDir dir;
    write_all(dir, s.before);
    qmtest::RunResult r = qmtest::run_program(s.tool.program, s.tool.args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    return files_in(dir);
}

Files sample_files(const std::vector<std::string>& args) {
    ScratchDir dir;
    qmtest::RunResult r = qmtest::run_program(QMSAMPLE_PATH, args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return files_in(dir);
}

}  // namespace

TEST(Crash, IndexSetKilledAnywhereLosesNothing) {
    Subject s;
    s.tool = {QMCONV_PATH, {"memo.idx"}};
    // INDEX_RECORDS records in each file, one image each (8000: about 9 MB in, 13 MB out).
    for (auto& [name, bytes] : sample_files({"index", "MEMO", std::to_string(crash::INDEX_RECORDS)})) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        s.before[lower] = bytes;
    }
    s.after = converted(s);
    ASSERT_EQ(s.after.size(), 4U);
    ASSERT_EQ(s.after.at("memo.gpd"), s.before.at("memo.gpd"));
    s.replaced = {{"memo.idx", "QMCV_IDX.$$$"}, {"memo.usf", "QMCV_USF.$$$"}, {"memo.gpi", "QMCV_GPI.$$$"}};
    s.done_status = 1;  // a converted set is refused as already converted
    s.journal = "QMCV_SET.$$$";
    for (const auto& [name, work] : s.replaced) ASSERT_NE(s.after.at(name), s.before.at(name));
    kill_campaign("qmconv index set", s, 200, 40, 60);
}

// qmwide as shipped gets the whole campaign; each pinned kernel a shorter
// one (the kernel decides the bytes and the pace, not the commit).
class WidenCrash : public widetest::ProgramOnEachKernel {};

TEST_P(WidenCrash, WidenedTextKilledAnywhereLosesNothing) {
    // TEXT_BYTES (32 MiB) of kanji, kana, half-width kana and ASCII in CR LF lines.
    const Bytes line = Bytes("\x8A\xBF\x8E\x9A\x82\xA9\x82\xC8 ABC xyz 0123 \xB6\xDE\xCA\xDF\xB1 ~\\\r\n");
    Bytes text;
    while (text.size() < crash::TEXT_BYTES) text += line;
    Subject s;
    s.tool = {program(), {"memo.txt"}};
    s.before = {{"memo.txt", text}};
    s.after = converted(s);
    ASSERT_EQ(s.after.size(), 1U);
    ASSERT_NE(s.after.at("memo.txt"), text);
    s.replaced = {{"memo.txt", "tmpfile.$$$"}};
    s.done_status = 0;  // a widened text widens to itself
    const std::string label = "qmwide text (" + widetest::program_kernel_name({GetParam(), 0}) + ")";
    if (GetParam().pinned)
        kill_campaign(label.c_str(), s, 20, 10, 5);
    else
        kill_campaign(label.c_str(), s, 200, 40, 60);
}

// One run on a list of texts killed anywhere: each text holds its old or
// its new bytes whatever the others hold, and the same run again widens
// the rest.
TEST(Crash, ListOfTextsKilledAnywhereLeavesEachOldOrNew) {
    const Bytes line = Bytes("\x8A\xBF\x8E\x9A ABC xyz 0123 \xB6\xDE\xCA\xDF\xB1\r\n");
    Subject s;
    s.tool = {QMWIDE_PATH, {"--files0-from=names"}};
    // Texts of one buffer's size and of several, one with a space in its name.
    const std::pair<const char*, std::size_t> texts[] = {{"a.txt", 200000}, {"b c.txt", 3000}, {"d.txt", 150000}};
    std::string names;
    for (const auto& [name, size] : texts) {
        Bytes text;
        while (text.size() < size) text += line;
        s.before[name] = text;
        s.replaced.emplace_back(name, "tmpfile.$$$");
        names += std::string(name) + '\0';
    }
    s.before["names"] = names;
    s.after = converted(s);
    for (const auto& [name, size] : texts) ASSERT_NE(s.after.at(name), s.before.at(name)) << name;
    s.done_status = 0;  // a widened text widens to itself
    s.independent = true;
    kill_campaign("qmwide list of texts", s, 100, 40, 40);
}

INSTANTIATE_TEST_SUITE_P(EachKernel, WidenCrash, ::testing::ValuesIn(widetest::program_kernels()),
                         widetest::program_kernel_name);

TEST(Crash, CfgKilledAtEverySystemCallLosesNothing) {
    Subject s;
    s.tool = {QMCONV_PATH, {"memo.cfg"}};
    s.before = {{"memo.cfg", sample_files({"cfg", "S.CFG"}).at("S.CFG")}};
    s.after = converted(s);
    s.replaced = {{"memo.cfg", "QMCV_CFG.$$$"}};
    s.done_status = 1;
    // A short run: a kill at every one of its stops covers it all.
    kill_campaign("qmconv cfg", s, 0, 1000000, 0);
}

namespace {

// A run with -b killed at each stop from a little before its first link to
// a little after its last rename: every source holds its old or its new
// bytes, a source replaced has its backup, and a backup beside a source
// still old is a link of it (the run's, taken by the next one as it is).
// The same run again completes.
void kill_around_the_backups(const char* label, const crash::Tool& tool, const Files& before,
                             const std::vector<std::string>& members) {
    ScratchDir clean;
    write_all(clean, before);
    const crash::Trace trace = crash::trace_run(tool, clean.path());
    ASSERT_EQ(trace.status, 0);
    ASSERT_GT(trace.first_link, 0);
    ASSERT_GT(trace.last_rename, trace.first_link);
    const Files after = files_in(clean);
    for (const std::string& m : members) ASSERT_EQ(after.at(m + "~"), before.at(m));
    long kills = 0;
    long stray_links = 0;
    std::vector<std::string> losses;
    for (long k = std::max(1L, trace.first_link - 6); k <= trace.last_rename + 12; ++k) {
        ScratchDir dir;
        write_all(dir, before);
        if (!crash::run_killed_at_stop(tool, dir.path(), k).killed) continue;
        ++kills;
        const std::string what = std::string(label) + ", killed at stop " + std::to_string(k);
        const Files left = files_in(dir);
        for (const std::string& m : members) {
            const bool is_new = left.at(m) == after.at(m);
            if (!is_new && left.at(m) != before.at(m)) losses.push_back(what + ": " + m + " is neither old nor new");
            const auto backup = left.find(m + "~");
            if (is_new && (backup == left.end() || backup->second != before.at(m)))
                losses.push_back(what + ": " + m + " replaced without its backup");
            if (!is_new && backup != left.end()) {
                ++stray_links;
                if (backup->second != before.at(m)) losses.push_back(what + ": the backup of " + m + " differs");
            }
        }
        crash::run_to_end(tool, dir.path());
        if (files_in(dir) != after) losses.push_back(what + ": the next run did not complete");
    }
    for (const auto& loss : losses) ADD_FAILURE() << loss;
    EXPECT_GT(kills, 10);
    std::cout << "[crash] " << label << ": " << kills << " kills from stop " << trace.first_link - 6 << " (first link "
              << trace.first_link << ") to " << trace.last_rename + 12 << " (last rename " << trace.last_rename << "); "
              << stray_links << " backups left beside a source still old; data lost " << losses.size() << "\n";
}

}  // namespace

TEST(Crash, BackupsKilledAroundTheirMakingLoseNothing) {
    const Files cfg = {{"memo.cfg", sample_files({"cfg", "S.CFG"}).at("S.CFG")}};
    kill_around_the_backups("qmconv -b cfg", {QMCONV_PATH, {"-b", "memo.cfg"}}, cfg, {"memo.cfg"});
    Files set;
    for (auto& [name, bytes] : sample_files({"index", "MEMO", "40"})) set[name] = bytes;
    kill_around_the_backups("qmconv -b index set", {QMCONV_PATH, {"-b", "memo.idx"}}, set,
                            {"MEMO.IDX", "MEMO.USF", "MEMO.GPI"});
    const Files text = {{"memo.txt", Bytes("ABC \xB6\xDE kana \x8A\xBF\x8E\x9A\r\n")}};
    kill_around_the_backups("qmwide -b", {QMWIDE_PATH, {"-b", "memo.txt"}}, text, {"memo.txt"});
}

// A run with -b ended by SIGTERM at each stop from just before its first
// link to just after its first rename: before the rename it removes what
// it made, the work files, the journal and the backups, and the set is as
// it was; only a file made in the very call the signal interrupts, before
// the run could note it, may stay: a backup holding the old bytes, which
// the next run takes, or a work file or journal, which it sweeps. From the
// rename on the run leaves everything for the next, which completes the
// work.
TEST(Crash, ASignalBeforeTheRenameLeavesNoBackup) {
    if (crash::SIGNALS_DEFERRED)
        GTEST_SKIP() << "ThreadSanitizer defers a signal's handler past the stop it was sent at";
    Files set;
    for (auto& [name, bytes] : sample_files({"index", "MEMO", "20"})) set[name] = bytes;
    const crash::Tool tool{QMCONV_PATH, {"-b", "memo.idx"}};
    ScratchDir clean;
    write_all(clean, set);
    const crash::Trace trace = crash::trace_run(tool, clean.path());
    ASSERT_GT(trace.first_link, 0);
    const Files after = files_in(clean);
    long before_rename = 0;
    long caught_links = 0;
    for (long k = trace.first_link - 4; k <= trace.first_rename + 6; ++k) {
        ScratchDir dir;
        write_all(dir, set);
        const crash::Ending e = crash::run_signalled_at_stop(tool, dir.path(), k, SIGTERM);
        if (e.signal != SIGTERM) continue;
        const std::string what = "SIGTERM at stop " + std::to_string(k);
        if (k < trace.first_rename) {
            ++before_rename;
            Files left = files_in(dir);
            for (const char* member : {"MEMO.IDX", "MEMO.USF", "MEMO.GPI"}) {
                const auto backup = left.find(std::string(member) + "~");
                if (backup == left.end()) continue;
                ++caught_links;
                EXPECT_EQ(backup->second, set.at(member)) << what;
                left.erase(backup);
            }
            std::erase_if(left, [](const auto& f) { return f.first.ends_with(".$$$"); });
            EXPECT_TRUE(left == set) << what << ": the set is not as it was";
        }
        crash::run_to_end(tool, dir.path());
        EXPECT_TRUE(files_in(dir) == after) << what << ": the next run did not complete";
    }
    EXPECT_GT(before_rename, 4);
    // A link caught in its making: at most the entry and the return of each
    // member's link call.
    EXPECT_LE(caught_links, 6);
    std::cout << "[crash] qmconv -b index set: SIGTERM at " << before_rename << " stops before the first rename, "
              << caught_links << " backups caught in their making\n";
}
