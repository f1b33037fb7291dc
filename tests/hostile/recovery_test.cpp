// An index set whose commit stopped between its renames, in a directory
// that other users share: who finishes it, who must leave it alone, and
// what a run does with names planted under its work files. Each scenario
// is one or more runs of the real binaries, each stating its exit status,
// its message and every file it leaves (and files it does not change keep
// their inode).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "crash/kill_harness.h"
#include "hostile_fixture.h"

using namespace hostile;

namespace {

const char* const C = QMCONV_PATH;
const char* const W = QMWIDE_PATH;
const char JOURNAL[] = "QMCV_SET.$$$";
const idxtest::IndexSet OTHER_SET = idxtest::index_set(2, "OTHER");

using Files = std::map<std::string, Bytes>;
using Names = std::vector<std::string>;

// A run that finishes the set lay_stopped_commit(dir, renamed, ..., base)
// left: the members not yet renamed get their new bytes, the journal and
// their work files go. `also` and `also_removed` are the run's own job.
Expected finishing(const char* tool, const std::string& arg, uid_t as, int renamed, int status, const Bytes& out,
                   const Files& also = {}, const Names& also_removed = {}, const std::string& base = "MEMO") {
    const idxtest::IndexSet set = idxtest::index_set(2, base);
    Expected e{tool, arg, as, status, out, also, also_removed};
    e.removed.push_back(JOURNAL);
    for (int i = renamed; i < 3; ++i) {
        const auto& [ext, work] = SET_WORK_FILES[i];
        const std::string target = base + "." + ext;
        e.changed[target] = set.new_files.at(target);
        e.removed.push_back(work);
    }
    return e;
}

// `e`, and the run removes `names` too where they are there.
Expected swept(Expected e, const Names& names) {
    e.swept = names;
    return e;
}

// A run that leaves every file as it was.
Expected refused(const char* tool, const std::string& arg, uid_t as, const Bytes& out) {
    return {tool, arg, as, 1, out, {}, {}};
}

// The members of a set that a conversion gives new bytes.
Files members_new(const idxtest::IndexSet& set) {
    Files out = set.new_files;
    std::erase_if(out, [](const auto& file) { return file.first.ends_with(".GPD"); });
    return out;
}

void write_files(const ScratchDir& dir, const Files& files, uid_t owner) {
    for (const auto& [name, bytes] : files) write_file(dir, name, bytes, 0644, owner, owner);
}

struct Scenario {
    const char* what;
    std::function<void(const ScratchDir&)> setup;
    std::vector<Expected> runs;  // in turn, each from what the one before left
};

// Every scenario plays in a directory every user may write, with the
// sticky bit: a user cannot remove or rename another's files there, except
// root.
void play(const Scenario& s) {
    SCOPED_TRACE(s.what);
    ScratchDir dir;
    share(dir);
    s.setup(dir);
    for (std::size_t i = 0; i < s.runs.size(); ++i) {
        const Expected& run = s.runs[i];
        SCOPED_TRACE("run " + std::to_string(i + 1) + ": " + run.tool + " " + run.arg + " as " +
                     std::to_string(run.as));
        const auto before = inodes(dir);
        expect_run(dir, run);
        const auto after = inodes(dir);
        for (const auto& [name, ino] : before) {
            auto among = [&n = name](const Names& names) {
                return std::find(names.begin(), names.end(), n) != names.end();
            };
            const bool touched = run.changed.count(name) || among(run.removed) || among(run.swept);
            if (!touched && after.count(name)) {
                EXPECT_EQ(after.at(name), ino) << name << " was replaced";
            }
        }
    }
}

auto stopped(int renamed, uid_t owner = 0) {
    return [=](const ScratchDir& d) { lay_stopped_commit(d, renamed, owner); };
}

// Runs `setup`, then `more`.
auto with(const std::function<void(const ScratchDir&)>& setup, const std::function<void(const ScratchDir&)>& more) {
    return [=](const ScratchDir& d) {
        setup(d);
        more(d);
    };
}

auto file(const std::string& name, const Bytes& bytes, uid_t owner = 0) {
    return [=](const ScratchDir& d) { write_file(d, name, bytes, 0644, owner, owner); };
}

auto set_of(const idxtest::IndexSet& set, uid_t owner = 0) {
    return [=](const ScratchDir& d) { write_files(d, set.old_files, owner); };
}

// The state a real run of qmconv leaves when it is killed right after its
// first rename: found by tracing a clean run in another directory.
void killed_after_first_rename(const ScratchDir& dir) {
    const crash::Tool tool{C, {"memo.idx"}};
    long first_rename = 0;
    {
        ScratchDir probe;
        write_set(probe);
        first_rename = crash::trace_run(tool, probe.path()).first_rename;
    }
    must(first_rename > 0, "a traced run renames");
    write_set(dir);
    // The stop after the entry to the rename is its return: the rename is done.
    must(crash::run_killed_at_stop(tool, dir.path(), first_rename + 1).killed, "the kill after the first rename");
}

}  // namespace

TEST(Recovery, AStopBetweenTheRenamesIsFinishedByTheNextRunInTheDirectory) {
    if (!is_root()) GTEST_SKIP() << "needs root, to act as a second user";
    const Scenario scenarios[] = {
        {"after the first rename, the set's own IDX: finished, and nothing more to do",
         stopped(1),
         {finishing(C, "memo.idx", 0, 1, 0, "")}},
        {"after the second rename, the set's own IDX", stopped(2), {finishing(C, "memo.idx", 0, 2, 0, "")}},
        {"a CFG run finishes the set, then converts the CFG",
         with(stopped(1), file("OTHER.CFG", CFG_OLD)),
         {finishing(C, "other.cfg", 0, 1, 0, "", {{"OTHER.CFG", CFG_NEW}})}},
        {"a run of another set finishes this one, then converts its own",
         with(stopped(1), set_of(OTHER_SET)),
         {finishing(C, "other.idx", 0, 1, 0, "", members_new(OTHER_SET))}},
        {"a run on a file that is not there finishes the set, then fails",
         stopped(1),
         {finishing(C, "none.cfg", 0, 1, 1, convtest::open_failed("NONE.CFG"))}},
        {"the second user's stop, finished by the second user's next run",
         stopped(1, OTHER_UID),
         {finishing(C, "memo.idx", OTHER_UID, 1, 0, "")}},
        {"a real run killed right after its first rename (what it swapped out under the work name swept)",
         killed_after_first_rename,
         {swept(finishing(C, "memo.idx", 0, 1, 0, ""), {"QMCV_IDX.$$$"})}},
    };
    for (const Scenario& s : scenarios) play(s);
}

// A user cannot remove another's file in a sticky directory; root can, and
// must not. A work file left by one's own earlier run is one's own to
// replace.
TEST(Recovery, NamesPlantedUnderTheWorkFiles) {
    if (!is_root()) GTEST_SKIP() << "needs root, to act as a second user";
    const Bytes planted = "the second user's bytes\n";
    const Scenario scenarios[] = {
        {"after a stop, the second user's empty file under the renamed member's work name: the set is finished, "
         "the file left",
         with(stopped(1), file("QMCV_IDX.$$$", "", OTHER_UID)),
         {finishing(C, "memo.idx", 0, 1, 0, "")}},
        {"the same, the next run converting a CFG",
         with(stopped(1), with(file("QMCV_IDX.$$$", "", OTHER_UID), file("OTHER.CFG", CFG_OLD))),
         {finishing(C, "other.cfg", 0, 1, 0, "", {{"OTHER.CFG", CFG_NEW}})}},
        {"the second user's file under the CFG's work name: refused, nothing removed",
         with(file("MEMO.CFG", CFG_OLD), file("QMCV_CFG.$$$", planted, OTHER_UID)),
         {refused(C, "memo.cfg", 0, convtest::workfile_failed())}},
        {"the second user's file under qmwide's work name: refused, nothing removed",
         with(file("m.txt", TEXT), file("tmpfile.$$$", planted, OTHER_UID)),
         {refused(W, "m.txt", 0, W_WORKFILE_FAILED)}},
        {"the second user's file under a member's work name, no journal: refused, nothing removed",
         with(set_of(SET), file("QMCV_USF.$$$", planted, OTHER_UID)),
         {refused(C, "memo.idx", 0, convtest::workfile_failed())}},
        {"root's file under the CFG's work name, the second user converting",
         with(file("MEMO.CFG", CFG_OLD, OTHER_UID), file("QMCV_CFG.$$$", planted)),
         {refused(C, "memo.cfg", OTHER_UID, convtest::workfile_failed())}},
        {"our own leftover CFG work file: replaced",
         with(file("MEMO.CFG", CFG_OLD), file("QMCV_CFG.$$$", planted)),
         {{C, "memo.cfg", 0, 0, "", {{"MEMO.CFG", CFG_NEW}}, {"QMCV_CFG.$$$"}}}},
        {"our own leftover qmwide work file: replaced",
         with(file("m.txt", TEXT), file("tmpfile.$$$", planted)),
         {{W, "m.txt", 0, 0, "", {{"m.txt", widened(TEXT)}}, {"tmpfile.$$$"}}}},
        {"our own leftover member work file, no journal: replaced",
         with(set_of(SET, OTHER_UID), file("QMCV_GPI.$$$", planted, OTHER_UID)),
         {{C, "memo.idx", OTHER_UID, 0, "", members_new(SET), {"QMCV_GPI.$$$"}}}},
    };
    for (const Scenario& s : scenarios) play(s);
}

// While one user's set waits for its journal to be carried out, another
// user's runs in the directory touch none of it; the owner's next run
// finishes it.
TEST(Recovery, AnotherUsersRunBesideAPendingJournal) {
    if (!is_root()) GTEST_SKIP() << "needs root, to act as a second user";
    const Scenario scenarios[] = {
        {"root's stop; the second user converts another set: refused; root's next run finishes",
         with(stopped(1), set_of(OTHER_SET, OTHER_UID)),
         {refused(C, "other.idx", OTHER_UID, convtest::workfile_failed()), finishing(C, "memo.idx", 0, 1, 0, "")}},
        {"the second user's stop; root converts another set: refused; the second user's next run finishes",
         with(stopped(1, OTHER_UID), set_of(OTHER_SET)),
         {refused(C, "other.idx", 0, convtest::workfile_failed()), finishing(C, "memo.idx", OTHER_UID, 1, 0, "")}},
        {"root's stop; the second user converts a CFG; root's next run finishes",
         with(stopped(1), file("OTHER.CFG", CFG_OLD, OTHER_UID)),
         {{C, "other.cfg", OTHER_UID, 0, "", {{"OTHER.CFG", CFG_NEW}}, {}}, finishing(C, "memo.idx", 0, 1, 0, "")}},
        {"the second user's stop; root converts a CFG; the second user's next run finishes",
         with(stopped(1, OTHER_UID), file("OTHER.CFG", CFG_OLD)),
         {{C, "other.cfg", 0, 0, "", {{"OTHER.CFG", CFG_NEW}}, {}}, finishing(C, "memo.idx", OTHER_UID, 1, 0, "")}},
        {"the second user's journal and work files naming root's set, every identity true: not carried out",
         [](const ScratchDir& d) {
             write_set(d);
             write_file(d, "OTHER.CFG", CFG_OLD);
             for (const auto& [ext, work] : SET_WORK_FILES)
                 write_file(d, work, "the second user's bytes\n", 0644, OTHER_UID, OTHER_GID);
             write_journal(d, set_journal_entries(d), OTHER_UID);
         },
         {{C, "other.cfg", 0, 0, "", {{"OTHER.CFG", CFG_NEW}}, {}},
          refused(C, "memo.idx", 0, convtest::workfile_failed())}},
    };
    for (const Scenario& s : scenarios) play(s);
}

// A journal of ours that no longer matches the files: stale while every
// member is still old (removed, with those of its work files that are as
// it recorded them); refused, with every file kept, once a member is new.
TEST(Recovery, AJournalThatNoLongerMatchesTheFiles) {
    if (!is_root()) GTEST_SKIP() << "needs root, to act as a second user";
    const Bytes other_bytes = "not the work file that was recorded\n";
    auto replaced_work = [&](uid_t owner) {
        return [=](const ScratchDir& d) {
            std::filesystem::remove(d / "QMCV_USF.$$$");
            write_file(d, "QMCV_USF.$$$", other_bytes, 0644, owner, owner);
        };
    };
    const Names stale_removed = {JOURNAL, "QMCV_IDX.$$$", "QMCV_GPI.$$$"};
    const Scenario scenarios[] = {
        {"before the first rename, a work file replaced by another of ours: stale; that file, ours, goes with our "
         "other leftovers; the CFG converted",
         with(stopped(0), with(replaced_work(0), file("OTHER.CFG", CFG_OLD))),
         {{C,
           "other.cfg",
           0,
           0,
           "",
           {{"OTHER.CFG", CFG_NEW}},
           {JOURNAL, "QMCV_IDX.$$$", "QMCV_USF.$$$", "QMCV_GPI.$$$"}}}},
        {"before the first rename, a work file replaced by the second user's: stale, that file left",
         with(stopped(0), with(replaced_work(OTHER_UID), file("OTHER.CFG", CFG_OLD))),
         {{C, "other.cfg", 0, 0, "", {{"OTHER.CFG", CFG_NEW}}, stale_removed}}},
        {"before the first rename, a work file replaced by another of ours: stale; the set converted",
         with(stopped(0), replaced_work(0)),
         {{C, "memo.idx", 0, 0, "", members_new(SET), {JOURNAL, "QMCV_IDX.$$$", "QMCV_USF.$$$", "QMCV_GPI.$$$"}}}},
        {"after the first rename, a pending work file replaced by another of ours: refused, all kept",
         with(stopped(1), replaced_work(0)),
         {refused(C, "memo.idx", 0, convtest::replace_failed("MEMO.USF"))}},
        {"after the first rename, a pending member edited: the set all kept; a CFG run, which needs none of its names, "
         "goes on",
         with(stopped(1), with(file("MEMO.USF", SET.old_files.at("MEMO.USF") + "edited"), file("OTHER.CFG", CFG_OLD))),
         {{C, "other.cfg", 0, 0, "", {{"OTHER.CFG", CFG_NEW}}, {}}}},
        {"after the first rename, a pending member edited, the set's own run: refused, all kept",
         with(stopped(1), file("MEMO.USF", SET.old_files.at("MEMO.USF") + "edited")),
         {refused(C, "memo.idx", 0, convtest::replace_failed("MEMO.USF"))}},
        {"after the first rename, a pending work file gone: refused, all kept",
         with(stopped(1), [](const ScratchDir& d) { std::filesystem::remove(d / "QMCV_GPI.$$$"); }),
         {refused(C, "memo.idx", 0, convtest::replace_failed("MEMO.GPI"))}},
    };
    for (const Scenario& s : scenarios) play(s);
}

namespace {

// A file system image attached to a loop device of its own.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& image) { shell("losetup --find --show '" + image + "'", &device_); }
    ~LoopDevice() {
        if (!device_.empty()) shell("losetup -d '" + device_ + "'");
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& device() const { return device_; }

private:
    std::string device_;
};

dev_t device_of(const std::string& path) {
    struct stat st {};
    must(::stat(path.c_str(), &st) == 0, "stat " + path);
    return st.st_dev;
}

}  // namespace

// The file system of a stopped set is unmounted and mounted again through
// another loop device, so every file keeps its inode but not its st_dev.
TEST(Recovery, AStopIsFinishedAfterARemountUnderAnotherDevice) {
    if (!is_root()) GTEST_SKIP() << "needs root, to attach loop devices and mount";
    const Expected runs[] = {
        finishing(C, "memo.idx", 0, 1, 0, ""),
        finishing(C, "other.cfg", 0, 1, 0, "", {{"OTHER.CFG", CFG_NEW}}),
    };
    for (const Expected& run : runs) {
        SCOPED_TRACE(run.arg);
        ScratchDir images;
        ScratchDir dir;  // the mount point
        const std::string image = images / "fs.img";
        if (!shell("truncate -s 16M '" + image + "' && mkfs.ext4 -q -F '" + image + "'"))
            GTEST_SKIP() << "no ext4 image can be made here (mkfs.ext4)";
        auto first = std::make_unique<LoopDevice>(image);
        if (first->device().empty()) GTEST_SKIP() << "no loop device can be attached here";
        dev_t stopped_on = 0;
        {
            Mount m("'" + first->device() + "'", dir.path());
            if (!m.mounted()) GTEST_SKIP() << "the image cannot be mounted here";
            share(dir);
            lay_stopped_commit(dir, 1);
            write_file(dir, "OTHER.CFG", CFG_OLD);
            stopped_on = device_of(dir.path());
        }
        // Attached while the first still is: another device.
        LoopDevice second(image);
        ASSERT_FALSE(second.device().empty());
        first.reset();
        Mount m("'" + second.device() + "'", dir.path());
        ASSERT_TRUE(m.mounted());
        ASSERT_NE(device_of(dir.path()), stopped_on);
        expect_run(dir, run);
    }
}
