// qmconv -b: each source replaced kept as its name and a tilde, on every
// path a run can take: refused where that name is taken, none left where
// nothing was replaced, always there where something was.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "cfg_fixture.h"
#include "index_fixture.h"
#include "platform/testing/fault_file_services.h"
#include "support/backup_sweep.h"
#include "support/dry_run.h"

using namespace idxtest;
using convtest::replace_failed;
using qmtest::ScratchDir;

namespace {

Files with_backups(Files files, const Files& old_files, const std::vector<std::string>& members) {
    for (const std::string& m : members) files[m + "~"] = old_files.at(m);
    return files;
}

}  // namespace

TEST(Backup, EachMemberReplacedIsKept) {
    const IndexSet s = index_set(3);
    const Bytes old_cfg = convtest::cfg_v201();
    struct Case {
        const char* what;
        std::string arg;
        Files before;
        Files after;
    };
    const std::map<std::string, std::string> lower = {{"MEMO.IDX", "memo.idx"}, {"MEMO.USF", "memo.usf"}};
    Files lower_old;
    Files lower_new;
    for (const auto& [name, bytes] : s.old_files) lower_old[lower.count(name) ? lower.at(name) : name] = bytes;
    for (const auto& [name, bytes] : s.new_files) lower_new[lower.count(name) ? lower.at(name) : name] = bytes;
    const Case cases[] = {
        {"cfg",
         "memo.cfg",
         {{"memo.cfg", old_cfg}},
         {{"memo.cfg", convtest::cfg_v300_of(old_cfg)}, {"memo.cfg~", old_cfg}}},
        {"index set: the image data file is only read", "memo.idx", s.old_files,
         with_backups(s.new_files, s.old_files, {"MEMO.IDX", "MEMO.USF", "MEMO.GPI"})},
        {"index set spelled in lower case: each backup named as its member", "MEMO.IDX", lower_old,
         with_backups(lower_new, lower_old, {"memo.idx", "memo.usf", "MEMO.GPI"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_files(dir, c.before);
        const auto r = qmtest::run_program(QMCONV_PATH, {"-b", c.arg}, dir.path());
        EXPECT_EQ(r.status, 0) << qmtest::from_cp932(r.out);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(dir.files() == c.after);
        // A second run finds the set converted, and leaves the backups.
        EXPECT_EQ(qmtest::run_program(QMCONV_PATH, {"-b", c.arg}, dir.path()).status, 1);
        EXPECT_TRUE(dir.files() == c.after);
    }
}

#ifndef _WIN32  // modes and inodes are POSIX's
// A backup is the old file itself, under its second name: its mode, its
// inode, and no other name once the source is replaced.
TEST(Backup, IsTheOldFileItself) {
    ScratchDir dir;
    dir.write("memo.cfg", convtest::cfg_v201(), 0640);
    struct stat before {};
    ASSERT_EQ(::stat((dir / "memo.cfg").c_str(), &before), 0);
    ASSERT_EQ(qmtest::run_program(QMCONV_PATH, {"--backup", "memo.cfg"}, dir.path()).status, 0);
    struct stat backup {};
    ASSERT_EQ(::stat((dir / "memo.cfg~").c_str(), &backup), 0);
    EXPECT_EQ(backup.st_ino, before.st_ino);
    EXPECT_EQ(backup.st_nlink, 1U);
    EXPECT_EQ(backup.st_mode & 07777, 0640U);
    EXPECT_EQ(dir.mode("memo.cfg"), 0640U);
}
#endif

// Where the backup's name is taken, nothing is replaced and nothing made:
// the member is named; another member's backup is not made either.
TEST(Backup, ATakenNameRefusesTheRun) {
    const IndexSet s = index_set(2);
    const Bytes old_cfg = convtest::cfg_v201();
    struct Case {
        const char* what;
        std::string arg;
        std::function<void(const ScratchDir&)> fill;
        Bytes out;
    };
    std::vector<Case> cases = {
        {"a file", "memo.cfg",
         [&](const ScratchDir& d) {
             d.write("MEMO.CFG", old_cfg);
             d.write("MEMO.CFG~", "an older backup");
         },
         replace_failed("MEMO.CFG")},
        {"a directory", "memo.cfg",
         [&](const ScratchDir& d) {
             d.write("MEMO.CFG", old_cfg);
             std::filesystem::create_directory(qmtest::path_of(d / "MEMO.CFG~"));
         },
         replace_failed("MEMO.CFG")},
        {"the set's last member", "memo.idx",
         [&](const ScratchDir& d) {
             write_files(d, s.old_files);
             d.write("MEMO.GPI~", "an older backup");
         },
         replace_failed("MEMO.GPI")},
        {"a read-only member is refused first", "memo.idx",
         [&](const ScratchDir& d) {
             write_files(d, s.old_files);
             d.write("MEMO.USF", s.old_files.at("MEMO.USF"), 0444);
             d.write("MEMO.GPI~", "an older backup");
         },
         replace_failed("MEMO.USF")},
    };
#ifndef _WIN32
    cases.push_back({"a symbolic link to nowhere", "memo.cfg",
                     [&](const ScratchDir& d) {
                         d.write("MEMO.CFG", old_cfg);
                         std::filesystem::create_symlink("nowhere", d / "MEMO.CFG~");
                     },
                     replace_failed("MEMO.CFG")});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        c.fill(dir);
        const std::string before = qmtest::tree_state(dir.path());
        const auto r = qmtest::run_program(QMCONV_PATH, {"-b", c.arg}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out) << qmtest::from_cp932(r.out);
        EXPECT_EQ(qmtest::tree_state(dir.path()), before);
        // The dry run refuses the same way.
        qmtest::expect_dry_run_like_real(QMCONV_PATH, {"-b", c.arg}, c.fill, "");
    }
}

// Every operation of a run with -b made to fail, and the machine stopped
// before each with every power loss after it: with links and without.
TEST(Backup, EveryFailureAndStop) {
    const IndexSet s = index_set(2);
    const Bytes old_cfg = convtest::cfg_v201();
    const qmtest::BackupSubject subjects[] = {
        {"cfg",
         {{"MEMO.CFG", old_cfg}},
         {"MEMO.CFG"},
         [](plat::FileServices& fs) {
             return convtest::run_in(fs, {"-b", "memo.cfg"}, 64).status;
         },
         ""},
        {"index set",
         s.old_files,
         {"MEMO.IDX", "MEMO.USF", "MEMO.GPI"},
         [](plat::FileServices& fs) {
             return convtest::run_in(fs, {"-b", "memo.idx"}, 64).status;
         },
         "QMCV_SET.$$$"},
    };
    for (const auto& subject : subjects) {
        for (bool links : {true, false}) {
            const qmtest::BackupSweepTally t = qmtest::backup_sweeps(subject, links);
            std::printf(
                "[backup] qmconv %s (%s): %ld failures, %ld power losses, %ld members replaced with their "
                "backup, %ld backups a stop left\n",
                subject.what.c_str(), links ? "links" : "copies", t.failures, t.power_losses, t.replaced_with_backup,
                t.backups_left_by_a_stop);
            EXPECT_GT(t.replaced_with_backup, 0);
        }
    }
}

// A run with -b stopped between the renames of a set: the next run, with
// or without -b, finishes the set from its journal and keeps every backup.
TEST(Backup, ASetStoppedBetweenItsRenamesIsFinishedWithItsBackups) {
    const IndexSet s = index_set(2);
    plat::MemoryFileServices start;
    for (const auto& [name, bytes] : s.old_files) start.put(name, bytes);
    std::vector<std::string> log;
    {
        auto clean = start.copy();
        plat::FaultFileServices fs(*clean);
        ASSERT_EQ(convtest::run_in(fs, {"-b", "memo.idx"}, 64).status, 0);
        log = fs.log();
    }
    const Files after = with_backups(s.new_files, s.old_files, {"MEMO.IDX", "MEMO.USF", "MEMO.GPI"});
    int finished = 0;
    for (std::size_t k = 1; k <= log.size(); ++k) {
        if (log[k - 1] != "exchange") continue;
        for (const std::vector<std::string>& again :
             {std::vector<std::string>{"memo.idx"}, std::vector<std::string>{"-b", "memo.idx"}}) {
            auto machine = start.copy();
            {
                plat::FaultFileServices fs(*machine);
                fs.stop_at(static_cast<long>(k) + 1);  // right after this exchange
                convtest::run_in(fs, {"-b", "memo.idx"}, 64);
            }
            machine->end_processes();
            ASSERT_EQ(machine->files().count("QMCV_SET.$$$"), 1U);
            convtest::expect_dry_run_like_real(*machine, again, convtest::would_finish_set("MEMO.IDX"));
            const auto r = convtest::run_in(*machine, again);
            EXPECT_EQ(r.status, 0) << again.size() << ": " << qmtest::from_cp932(r.out);
            EXPECT_TRUE(machine->files() == after) << "stopped after operation " << k;
            ++finished;
        }
    }
    EXPECT_EQ(finished, 6);  // after each of the three exchanges, by each of the two runs
}

// A set whose backups have another suffix (-S), stopped between its
// renames: a run with that suffix finishes it with them; one with the tilde
// does not find them, and either finishes a set with no member pending or
// keeps everything as it is, replacing nothing, until the suffix's run.
TEST(Backup, ASetStoppedWithAnotherSuffixIsFinishedByItsSuffixAndNeverLost) {
    const IndexSet s = index_set(2);
    plat::MemoryFileServices start;
    for (const auto& [name, bytes] : s.old_files) start.put(name, bytes);
    const std::vector<std::string> with_suffix{"-b", "-S", ".bak", "memo.idx"};
    std::vector<std::string> log;
    {
        auto clean = start.copy();
        plat::FaultFileServices fs(*clean);
        ASSERT_EQ(convtest::run_in(fs, with_suffix, 64).status, 0);
        log = fs.log();
    }
    Files after = s.new_files;
    for (const char* m : {"MEMO.IDX", "MEMO.USF", "MEMO.GPI"}) after[std::string(m) + ".bak"] = s.old_files.at(m);
    int refused = 0;
    int stops = 0;
    for (std::size_t k = 1; k <= log.size(); ++k) {
        if (log[k - 1] != "exchange") continue;
        ++stops;
        auto machine = start.copy();
        {
            plat::FaultFileServices fs(*machine);
            fs.stop_at(static_cast<long>(k) + 1);  // right after this exchange
            convtest::run_in(fs, with_suffix, 64);
        }
        machine->end_processes();
        const auto stopped = machine->files();
        const auto plain = convtest::run_in(*machine, {"-b", "memo.idx"});
        if (plain.status != 0) {
            ++refused;
            EXPECT_EQ(plain.out,
                      replace_failed(plain.out.find("MEMO.USF") != std::string::npos ? "MEMO.USF" : "MEMO.GPI"))
                << qmtest::from_cp932(plain.out);
            EXPECT_TRUE(machine->files() == stopped) << "stopped after operation " << k;
            EXPECT_EQ(convtest::run_in(*machine, with_suffix).status, 0);
        }
        EXPECT_TRUE(machine->files() == after) << "stopped after operation " << k;
    }
    EXPECT_EQ(stops, 3);
    EXPECT_GE(refused, 1);  // after the first exchange two members are pending
}
