// qmwide -b: the source kept as its name and a tilde, beside it in its
// directory, on every path a run can take.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "support/backup_sweep.h"
#include "support/dry_run.h"
#include "wide_fixture.h"
#include "widener/frontend.h"

using namespace widetest;
using qmtest::ScratchDir;

namespace {

// Runs qmwide with -b on scratch trees and compares the whole tree afterwards, so that a stray
// file fails a test as much as a wrong byte. The first two tests start the built program and check
// its status, output and files. The last calls run_qmwide in this process on file services handed
// to it, which lets the sweep fail or stop its operations. The expected rewrite comes from the
// byte-by-byte model, not from the program.
const Bytes REPLACE_FAILED = printed("ソース・ファイルを更新できません");

}  // namespace

TEST(WideBackup, TheSourceIsKeptBesideIt) {
    const Bytes text = mixed_text(30);
    const Bytes widened = model_widen(text).out;
    // The name with a directory shows that the backup lands beside its source and not in the
    // working directory.
    for (const char* name : {"m.txt", "doc/m.txt"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        write_tree(dir, {{name, text}});
        const auto r = qmtest::run_program(QMWIDE_PATH, {"-b", name}, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(tree_of(dir.path()) == (Tree{{name, widened}, {std::string(name) + "~", text}}));
        // A second run: the backup's name is taken now, and named.
        const auto again = qmtest::run_program(QMWIDE_PATH, {"-b", name}, dir.path());
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.out, REPLACE_FAILED);
        EXPECT_EQ(again.err, "qmwide: " + std::string(name) + "~ exists\n");
        // The same tree as after the first run: the old backup still holds the first text and was
        // not overwritten.
        EXPECT_TRUE(tree_of(dir.path()) == (Tree{{name, widened}, {std::string(name) + "~", text}}));
    }
}

// A refused or failed run makes no backup, and leaves one it finds.
TEST(WideBackup, NothingReplacedNoBackup) {
    struct Case {
        const char* what;
        // A function and not a ready directory, because the same start is needed again for the
        // dry-run comparison below.
        std::function<void(const ScratchDir&)> fill;
        Bytes out;
    };
    const Case cases[] = {
        {"the backup's name taken",
         [](const ScratchDir& d) {
             write_tree(d, {{"m.txt", "A"}, {"m.txt~", "B"}});
         },
         REPLACE_FAILED},
        {"a directory under the backup's name",
         [](const ScratchDir& d) {
             write_tree(d, {{"m.txt", "A"}, {"m.txt~/x", "B"}});
         },
         REPLACE_FAILED},
        {"a text refused",
         [](const ScratchDir& d) {
             // The A alone could be widened, so it is the tab that makes the run fail, after the
             // rewrite has begun.
             write_tree(d, {{"m.txt", "A\tB"}});
         },
         printed("半角->全角変換エラー")},
        {"a read-only source", [](const ScratchDir& d) { d.write("m.txt", "A", 0444); }, REPLACE_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        c.fill(dir);
        // Taken after the fill and before the run, so a backup that was there beforehand is
        // compared too.
        const std::string before = qmtest::tree_state(dir.path());
        const auto r = qmtest::run_program(QMWIDE_PATH, {"-b", "m.txt"}, dir.path());
        EXPECT_EQ(r.status, 1);
        // The output is in code page 932; a failure message shows it in UTF-8.
        EXPECT_EQ(r.out, c.out) << qmtest::from_cp932(r.out);
        EXPECT_EQ(qmtest::tree_state(dir.path()), before);
        qmtest::expect_dry_run_like_real(QMWIDE_PATH, {"-b", "m.txt"}, c.fill,
                                         printed("ソース・ファイル m.txt を変換できます"));
    }
}

TEST(WideBackup, EveryFailureAndStop) {
    const std::string name = "doc/memo.txt";
    const qmtest::BackupSubject subject{"text",
                                        {{name, mixed_text(12)}},
                                        {name},
                                        [&](plat::FileServices& fs) {
                                            // Each call gets a console of its own, so no output
                                            // carries over from one run to the next. The name is
                                            // captured by reference and outlives the sweeps.
                                            plat::StringConsole con;
                                            return qmwide::run_qmwide(fs, con, {"-b", name}, 64);
                                        },
                                        ""};
    for (bool links : {true, false}) {
        const qmtest::BackupSweepTally t = qmtest::backup_sweeps(subject, links);
        std::printf(
            "[backup] qmwide (%s): %ld failures, %ld power losses, %ld replaced with the backup, %ld backups "
            "a stop left\n",
            links ? "links" : "copies", t.failures, t.power_losses, t.replaced_with_backup, t.backups_left_by_a_stop);
        // Guards against a sweep that tries nothing: at least one run must have replaced the file
        // and kept its backup.
        EXPECT_GT(t.replaced_with_backup, 0);
    }
}
