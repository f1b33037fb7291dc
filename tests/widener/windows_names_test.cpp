// qmwide on Windows: names as the user typed them, '\' as a separator, and
// devices refused. Windows only.
#ifdef _WIN32
#include <gtest/gtest.h>

#include "wide_fixture.h"

using namespace widetest;
using qmtest::ScratchDir;

TEST(QmwideWindows, NamesAsTypedAndDevicesRefused) {
    const Bytes opened_not = printed("ソース・ファイルがオープンできません");
    const struct {
        const char* what;
        std::string arg;
        Tree before;
        Bytes out;
        int status;
        Tree after;
    } cases[] = {
        {"backslash separates", "doc\\m.txt", {{"doc/m.txt", "A"}}, "", 0, {{"doc/m.txt", sj("Ａ")}}},
        {"mixed separators", "doc/sub\\m.txt", {{"doc/sub/m.txt", "A"}}, "", 0, {{"doc/sub/m.txt", sj("Ａ")}}},
        {"a name code page 932 lacks",
         "\xC3\xA9\xF0\x9F\x98\x80.txt",
         {{"\xC3\xA9\xF0\x9F\x98\x80.txt", "A"}},
         "",
         0,
         {{"\xC3\xA9\xF0\x9F\x98\x80.txt", sj("Ａ")}}},
        {"a Japanese directory", "ソフト\\ソ.txt", {{"ソフト/ソ.txt", "A"}}, "", 0, {{"ソフト/ソ.txt", sj("Ａ")}}},
        {"found ignoring case", "M.TXT", {{"m.txt", "A"}}, "", 0, {{"m.txt", sj("Ａ")}}},
        {"NUL", "NUL", {{"m.txt", "A"}}, opened_not, 1, {{"m.txt", "A"}}},
        {"CON", "CON", {{"m.txt", "A"}}, opened_not, 1, {{"m.txt", "A"}}},
        {"COM1 with an extension", "com1.txt", {{"m.txt", "A"}}, opened_not, 1, {{"m.txt", "A"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_tree(dir, c.before);
        const qmtest::RunResult r = qmtest::run_program(QMWIDE_PATH, {c.arg}, dir.path());
        EXPECT_EQ(qmtest::hex(r.out), qmtest::hex(c.out));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(summary(tree_of(dir.path())), summary(c.after));
        EXPECT_TRUE(tree_of(dir.path()) == c.after);
    }
}
#endif  // _WIN32

#ifdef _WIN32
// A source with another name (a hard link) is not replaced: the other name
// would keep the old text. A source whose access cannot be given to the new
// file exactly is not replaced either; where it can, the new file has it.
TEST(QmwideWindows, HardLinksRefusedAndAccessKept) {
    const Bytes refused = printed("ソース・ファイルを更新できません");
    {
        ScratchDir dir;
        dir.write("m.txt", "A");
        std::filesystem::create_hard_link(qmtest::path_of(dir / "m.txt"), qmtest::path_of(dir / "n.txt"));
        const qmtest::RunResult r = qmtest::run_program(QMWIDE_PATH, {"m.txt"}, dir.path());
        EXPECT_EQ(qmtest::hex(r.out), qmtest::hex(refused));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(tree_of(dir.path()) == (Tree{{"m.txt", "A"}, {"n.txt", "A"}}));
    }
    {
        ScratchDir dir;
        dir.write("m.txt", "A");
        const std::string before = qmtest::dacl_of(dir / "m.txt");
        ASSERT_FALSE(before.empty());
        const qmtest::RunResult r = qmtest::run_program(QMWIDE_PATH, {"m.txt"}, dir.path());
        EXPECT_EQ(r.status, 0) << qmtest::from_cp932(r.out);
        EXPECT_TRUE(tree_of(dir.path()) == (Tree{{"m.txt", sj("Ａ")}}));
        EXPECT_EQ(qmtest::dacl_of(dir / "m.txt"), before);
    }
}
#endif  // _WIN32
