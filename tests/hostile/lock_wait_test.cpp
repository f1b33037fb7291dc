// Another process holds the directory's lock: the tool says, in one line
// on standard error, that it waits, and once the lock is given back runs
// to its normal end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <vector>

#include "hostile_fixture.h"

using namespace hostile;

namespace {

const char NOTE[] = "このディレクトリで実行中の処理の終了を待っています。";

struct Waiter {
    const char* tool;
    std::string arg;
    std::map<std::string, Bytes> before;
    std::map<std::string, Bytes> after;
};

}  // namespace

TEST(LockWait, TheToolSaysItWaitsAndRunsOnceTheLockIsFree) {
    const Waiter waiters[] = {
        {QMCONV_PATH, "memo.cfg", {{"MEMO.CFG", CFG_OLD}}, {{"MEMO.CFG", CFG_NEW}}},
        {QMCONV_PATH, "memo.idx", SET.old_files, SET.new_files},
        {QMWIDE_PATH, "m.txt", {{"m.txt", TEXT}}, {{"m.txt", widened(TEXT)}}},
    };
    // The line in the console's encoding: UTF-8, or Shift_JIS in the C locale.
    const std::pair<const char*, Bytes> locales[] = {
        {"C.UTF-8", std::string(NOTE) + "\n"},
        {"C", qmtest::to_cp932(NOTE) + "\n"},
    };
    // Side by side, as each waits for a second before it says so.
    auto wait_once = [](const Waiter& w, const char* locale, const Bytes& note) {
        SCOPED_TRACE(std::string(w.tool) + " " + w.arg + " in " + locale);
        ScratchDir dir;
        for (const auto& [name, bytes] : w.before) dir.write(name, bytes);
        const int lock = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        RunOptions options;
        options.locale = locale;
        ToolRun run(w.tool, {w.arg}, dir.path(), options);
        const bool noted = run.read_until_err_line();
        ::close(lock);
        const Ran r = run.wait();
        EXPECT_TRUE(noted) << "no line on standard error while the lock was held";
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, note);
        EXPECT_TRUE(dir.files() == w.after);
    };
    std::vector<std::thread> runs;
    for (const Waiter& w : waiters)
        for (const auto& [locale, note] : locales) runs.emplace_back(wait_once, std::cref(w), locale, std::cref(note));
    for (auto& t : runs) t.join();
}
