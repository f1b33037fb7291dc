// qmwide on a file system blind to case (FAT, exFAT, NTFS): the name as
// typed opens the file whatever its spelling, and the widened file keeps the
// spelling the directory lists.
#include <gtest/gtest.h>

#include "platform/testing/memory_file_services.h"
#include "wide_fixture.h"
#include "widener/frontend.h"
#include "widener/messages.h"

using namespace qmwide;
using namespace widetest;

TEST(CaseBlind, TheWidenedFileKeepsTheListedSpelling) {
    const Bytes text = mixed_text(3);
    const Bytes widened = model_widen(text).out;
    struct Case {
        const char* what;
        std::string listed;
        std::string typed;
    };
    const Case cases[] = {
        {"typed in upper case", "memo.txt", "MEMO.TXT"},
        {"typed as listed", "Memo.Txt", "Memo.Txt"},
        {"in a directory", "doc/Memo.txt", "doc/memo.TXT"},
    };
    for (const Case& c : cases) {
        plat::MemoryFileServices fs;
        fs.set_case_blind(true);
        fs.put(c.listed, text);
        plat::StringConsole con;
        EXPECT_EQ(run_qmwide(fs, con, {c.typed}, 64), EXIT_WIDENED) << c.what;
        EXPECT_EQ(con.text, "") << c.what;
        const std::map<std::string, std::string> expected = {{c.listed, widened}};
        EXPECT_TRUE(fs.files() == expected) << c.what;
    }
}

// Where the directory tells case apart, qmwide still takes the name as
// typed: another spelling is not the file meant.
TEST(CaseBlind, ADirectoryThatTellsCaseApartIsNotSearched) {
    const Bytes text = mixed_text(3);
    plat::MemoryFileServices fs;
    fs.put("memo.txt", text);
    plat::StringConsole con;
    EXPECT_EQ(run_qmwide(fs, con, {"MEMO.TXT"}, 64), EXIT_NOT_WIDENED);
    EXPECT_EQ(con.text, std::string(WMSG_SOURCE_OPEN_FAILED.texts[0].sjis) + "\n");
    const std::map<std::string, std::string> unchanged = {{"memo.txt", text}};
    EXPECT_TRUE(fs.files() == unchanged);
}
