// A second program saves a file under the name a run is converting, at
// the instant the run closes that file: after reading its header, after
// reading it through, after any later look at it. It saves as editors do,
// by renaming a prepared file over the name, and what it saves is either a
// version 3.00 file (another converter was quicker) or an edit. Hundreds
// of trials each; in every one the file under the name must be what was
// saved, untouched, or the correct conversion of it, never a 3.00 file
// converted again and never the conversion of the bytes that the save
// replaced; the run exits 0 only when it converted.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "crash/scale.h"
#include "hostile_fixture.h"

using namespace hostile;

namespace {

using Files = std::map<std::string, Bytes>;

const char PREPARED[] = "saved.new";

// Watches a directory and renames PREPARED over `member` when the member
// has been closed, after reading, for the `at`-th time (never when `at` is
// 0: it only counts).
class Racer {
public:
    Racer(const ScratchDir& dir, const std::string& member, int at)
        : from_(dir / PREPARED), to_(dir / member), member_(member), at_(at) {
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        must(inotify_ >= 0 && stop_ >= 0, "inotify");
        // Opens too, though only closes count: between two closes of the
        // member an open of it stands, and the system merges only events
        // that follow each other alike.
        must(::inotify_add_watch(inotify_, dir.path().c_str(), IN_OPEN | IN_CLOSE_NOWRITE) >= 0, "inotify_add_watch");
        thread_ = std::thread([this] { watch(); });
    }
    ~Racer() {
        stop();
        ::close(inotify_);
        ::close(stop_);
    }
    Racer(const Racer&) = delete;
    Racer& operator=(const Racer&) = delete;

    void stop() {
        if (!thread_.joinable()) return;
        const std::uint64_t one = 1;
        must(::write(stop_, &one, sizeof one) == sizeof one, "eventfd");
        thread_.join();
    }
    bool saved() const { return saved_; }
    int closes() const { return closes_; }

private:
    void watch() {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            const ssize_t n = ::read(inotify_, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if ((e->mask & IN_CLOSE_NOWRITE) == 0 || e->len == 0 || member_ != e->name) continue;
                if (++closes_ == at_) saved_ = ::rename(from_.c_str(), to_.c_str()) == 0;
            }
            if (n <= 0 && fds[1].revents != 0) return;
        }
    }

    std::string from_, to_, member_;
    int at_;
    int inotify_ = -1;
    int stop_ = -1;
    std::atomic<bool> saved_{false};
    std::atomic<int> closes_{0};
    std::thread thread_;
};

// What is saved, and what a run must make of it if it converts it: no
// conversion at all for a 3.00 file.
struct Save {
    const char* what;
    Bytes bytes;
    std::optional<Bytes> converted;
};

struct Subject {
    const char* what;
    const char* tool;
    std::string arg;
    Files before;
    Files after;  // after a clean run
    std::string member;
    std::vector<Save> saves;
    std::string journal;  // the journal a run of several renames may leave
};

struct Tally {
    long trials = 0;
    long saved = 0;             // the save landed
    long refused = 0;           // the run gave up; the save kept
    long converted_save = 0;    // the save was read and converted
    long saved_after_run = 0;   // the run converted, then the save replaced its file
    long converted_before = 0;  // the save did not land; the run converted
    std::vector<std::string> faults;
};

std::string state_of(const Subject& s, const Save& save, const Bytes& now) {
    if (now == s.before.at(s.member)) return "the old bytes";
    if (now == s.after.at(s.member)) return "the conversion of the bytes the save replaced";
    if (now == save.bytes) return "the save";
    if (save.converted && now == *save.converted) return "the conversion of the save";
    return std::to_string(now.size()) + " bytes that are none of these (a 3.00 file converted again?)";
}

// What one trial left: the member, the other members of a set, and that no
// work file stayed but with a journal.
void check_trial(const Subject& s, const Save& save, bool landed, const Ran& r, const ScratchDir& dir, Tally& t,
                 const std::string& what) {
    const Files left = dir.files();
    auto fault = [&](const std::string& f) {
        t.faults.push_back(what + ": " + f + " (exit " + std::to_string(r.status) + ", " + qmtest::from_cp932(r.out) +
                           ")");
    };
    if (r.hung || r.signal != 0) return fault("the run did not end by itself");
    const auto member = left.find(s.member);
    if (member == left.end()) return fault(s.member + " is gone");
    const Bytes& now = member->second;
    const bool converted = r.status == 0;
    if (landed) {
        ++t.saved;
        if (now == save.bytes) {
            ++(converted ? t.saved_after_run : t.refused);
        } else if (save.converted && now == *save.converted && converted) {
            ++t.converted_save;
        } else {
            return fault(s.member + " holds " + state_of(s, save, now) + ", not the save or its conversion");
        }
    } else if (now == s.after.at(s.member) && converted) {
        ++t.converted_before;
    } else if (!(now == s.before.at(s.member) && !converted)) {
        return fault("no save, and " + s.member + " holds " + state_of(s, save, now));
    }
    const bool journal = !s.journal.empty() && left.count(s.journal);
    for (const auto& [name, bytes] : s.before) {
        if (name == s.member) continue;
        const bool is_new = left.count(name) && left.at(name) == s.after.at(name) && bytes != s.after.at(name);
        if (!left.count(name) || (left.at(name) != bytes && !is_new)) return fault(name + " is neither old nor new");
        if (converted && left.at(name) != s.after.at(name)) return fault("exit 0 with " + name + " old");
        if (!converted && !journal && left.at(name) != bytes) return fault(name + " replaced by a run that failed");
    }
    for (const auto& [name, bytes] : left) {
        if (s.before.count(name) || (name == PREPARED && !landed)) continue;
        if (!journal) return fault("left " + name);
    }
}

// `trials` runs with the save at the member's `at`-th close.
Tally race(const Subject& s, const Save& save, int at, int trials) {
    Tally tally;
    std::mutex mu;
    in_parallel(static_cast<std::size_t>(trials), [&](std::size_t i) {
        ScratchDir dir;
        for (const auto& [name, bytes] : s.before) dir.write(name, bytes);
        dir.write(PREPARED, save.bytes);
        Racer racer(dir, s.member, at);
        const Ran r = run_tool(s.tool, {s.arg}, dir.path());
        racer.stop();
        Tally mine;
        check_trial(s, save, racer.saved(), r, dir, mine,
                    std::string(save.what) + " at close " + std::to_string(at) + ", trial " + std::to_string(i));
        std::lock_guard<std::mutex> lock(mu);
        ++tally.trials;
        tally.saved += mine.saved;
        tally.refused += mine.refused;
        tally.converted_save += mine.converted_save;
        tally.saved_after_run += mine.saved_after_run;
        tally.converted_before += mine.converted_before;
        tally.faults.insert(tally.faults.end(), mine.faults.begin(), mine.faults.end());
    });
    return tally;
}

// How many times a clean run closes the member after reading it.
int closes_of(const Subject& s) {
    ScratchDir dir;
    for (const auto& [name, bytes] : s.before) dir.write(name, bytes);
    Racer counter(dir, s.member, 0);
    const Ran r = run_tool(s.tool, {s.arg}, dir.path());
    counter.stop();
    EXPECT_EQ(r.status, 0) << qmtest::from_cp932(r.out);
    EXPECT_TRUE(dir.files() == s.after);
    return counter.closes();
}

void race_every_close(const Subject& s, int trials) {
    const int closes = closes_of(s);
    ASSERT_GT(closes, 0);
    for (const Save& save : s.saves) {
        for (int at = 1; at <= closes; ++at) {
            const Tally t = race(s, save, at, trials);
            std::printf(
                "[racer] %s, %s at close %d of %d: %ld trials, saved %ld: refused %ld, the save converted %ld, "
                "saved after the run %ld; not saved, converted %ld\n",
                s.what, save.what, at, closes, t.trials, t.saved, t.refused, t.converted_save, t.saved_after_run,
                t.converted_before);
            report_faults(s.what, t.faults);
        }
    }
}

constexpr int TRIALS = crash::SANITIZED ? 40 : 150;

}  // namespace

TEST(Racer, SavedOverACfgAsItIsConverted) {
    const Bytes edit = Bytes(CFG_OLD).replace(60, 3, "new");
    const Subject s{
        "qmconv cfg",
        QMCONV_PATH,
        "memo.cfg",
        {{"MEMO.CFG", CFG_OLD}},
        {{"MEMO.CFG", CFG_NEW}},
        "MEMO.CFG",
        {{"a 3.00 file", convtest::cfg_v300_of(edit), std::nullopt}, {"an edit", edit, convtest::cfg_v300_of(edit)}},
        ""};
    race_every_close(s, TRIALS);
}

TEST(Racer, SavedOverAMemberOfASetAsItIsConverted) {
    std::vector<idxtest::GpiEntry> edited = idxtest::image_set(2).entries;
    edited[1].note = "edited meanwhile";
    const Bytes gpi_edit = idxtest::gpi_v201(2, edited);
    const Bytes idx_edit = Bytes(SET.old_files.at("MEMO.IDX")).replace(100, 6, "edited");
    const Bytes idx_edit_new = convtest::header_v300() + idx_edit.substr(convtest::header_v300().size());
    const Subject subjects[] = {
        {"qmconv set, its image index",
         QMCONV_PATH,
         "memo.idx",
         SET.old_files,
         SET.new_files,
         "MEMO.GPI",
         {{"a 3.00 file", idxtest::gpi_v300(2, edited), std::nullopt},
          {"an edit", gpi_edit, idxtest::gpi_v300(2, edited)}},
         "QMCV_SET.$$$"},
        {"qmconv set, its index",
         QMCONV_PATH,
         "memo.idx",
         SET.old_files,
         SET.new_files,
         "MEMO.IDX",
         {{"a 3.00 file", idx_edit_new, std::nullopt}, {"an edit", idx_edit, idx_edit_new}},
         "QMCV_SET.$$$"},
    };
    for (const Subject& s : subjects) race_every_close(s, TRIALS / 2);
}

TEST(Racer, SavedOverATextAsItIsWidened) {
    const Bytes text = widetest::mixed_text(40);
    const Bytes edit = widetest::mixed_text(41);
    const Subject s{"qmwide",
                    QMWIDE_PATH,
                    "m.txt",
                    {{"m.txt", text}},
                    {{"m.txt", widened(text)}},
                    "m.txt",
                    {{"an edit", edit, widened(edit)}},
                    ""};
    race_every_close(s, TRIALS);
}
