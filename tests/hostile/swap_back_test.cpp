// The real programs held at their exchange of the work file and the source
// while a second program saves the source twice, as editors save (a new
// file renamed over the name): once right before the exchange, so that the
// run finds that edit swapped out and swaps it back, and once right after
// it, over the work file then under the name, so that the swap-back puts
// the second edit under the work name. The name keeps the first edit, the
// work name the second, and the message says where that one is.
#include <gtest/gtest.h>

#include <cstdio>

#include "crash/kill_harness.h"
#include "hostile_fixture.h"

using namespace hostile;

namespace {

void save_as_editor(const ScratchDir& dir, const std::string& name, const Bytes& bytes) {
    write_file(dir, "saved.new", bytes);
    must(std::rename((dir / "saved.new").c_str(), (dir / name).c_str()) == 0, "rename");
}

}  // namespace

TEST(SwapBack, AnEditSavedAfterTheExchangeStaysUnderTheWorkName) {
    struct Case {
        const char* tool;
        std::string arg;  // also the file's name
        Bytes old_bytes;
        std::string work_name;
        Bytes out;
    };
    const Case cases[] = {
        {QMWIDE_PATH, "notes.txt", TEXT, "tmpfile.$$$",
         wmsg("更新中に保存されたソース・ファイルは tmpfile.$$$ にあります")},
        {QMCONV_PATH, "MEMO.CFG", CFG_OLD, "QMCV_CFG.$$$",
         convtest::line("更新中に保存されたファイルは QMCV_CFG.$$$ にあります。") + convtest::abort_msg()},
    };
    const Bytes edit1 = "EDIT1\r\n";
    const Bytes edit2 = "EDIT2\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        ScratchDir dir;
        ScratchDir elsewhere;
        write_file(dir, c.arg, c.old_bytes);
        bool saved_before = false;
        bool saved_after = false;
        const crash::Ending e =
            crash::run_held_at_first_exchange({c.tool, {c.arg}}, dir.path(), elsewhere / "out", [&](bool entry) {
                save_as_editor(dir, c.arg, entry ? edit1 : edit2);
                (entry ? saved_before : saved_after) = true;
            });
        ASSERT_TRUE(saved_before && saved_after) << "the run made no exchange";
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(read_all(elsewhere / "out"), c.out);
        EXPECT_TRUE(dir.files() == (std::map<std::string, Bytes>{{c.arg, edit1}, {c.work_name, edit2}}));
    }
}
