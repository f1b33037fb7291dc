// The sample texts, as qmsample writes them in Shift_JIS, are widened by
// the built qmwide; the same texts in UTF-8 are refused and left as they
// were.
#include <gtest/gtest.h>

#include "support/scratch.h"

using qmtest::RunResult;
using qmtest::ScratchDir;

TEST(SampleEncoding, ShiftJisSamplesWidenAndTheirUtf8FormsAreRefused) {
    const std::string NOT_SHIFT_JIS = qmtest::to_cp932("Shift_JISのテキストではありません") + "\n";
    for (const char* kind : {"text", "kanji"}) {
        for (const char* size : {"16", "1000", "65536", "1048576", "4194304"}) {
            SCOPED_TRACE(std::string(kind) + " " + size);
            ScratchDir dir;
            ASSERT_EQ(qmtest::run_program(QMSAMPLE_PATH, {kind, "s.txt", size}, dir.path()).status, 0);
            const qmtest::Bytes sjis = dir.read("s.txt");
            const std::string utf8 = qmtest::from_cp932(sjis);
            dir.write("u.txt", utf8);

            const RunResult widened = qmtest::run_program(QMWIDE_PATH, {"s.txt"}, dir.path());
            EXPECT_EQ(widened.status, 0) << qmtest::from_cp932(widened.out);
            EXPECT_NE(dir.read("s.txt"), sjis);

            const RunResult refused = qmtest::run_program(QMWIDE_PATH, {"u.txt"}, dir.path());
            // The shortest sample is one ASCII line, the same in both.
            if (utf8 == sjis) {
                EXPECT_EQ(refused.status, 0);
                continue;
            }
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(refused.out, NOT_SHIFT_JIS);
            EXPECT_EQ(dir.read("u.txt"), utf8);
            EXPECT_EQ(dir.files().size(), 2U);  // no work file left
        }
    }
}
