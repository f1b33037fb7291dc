// qmsample says why it refuses, on standard error, with a failing status,
// and leaves nothing behind.
#include <gtest/gtest.h>

#include "support/scratch.h"

TEST(QmsampleRefusals, EveryRefusalIsSaid) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* said;  // a part of what standard error holds
    };
    // Refused arguments end with status 2, a path that cannot be written with 1. 32768 and -1 lie
    // just outside the range that index accepts, and 12abc must not be read as 12.
    const Case cases[] = {
        {{}, 2, "usage:"},
        {{"bogus", "x"}, 2, "usage:"},
        {{"cfg"}, 2, "usage:"},
        {{"index", "X", "32768"}, 2, "from 0 to 32767"},
        {{"index", "X", "-1"}, 2, "from 0 to 32767"},
        {{"index", "X", "12abc"}, 2, "from 0 to 32767"},
        {{"text", "t.txt", "ten"}, 2, "BYTES must be a number"},
        {{"cfg", "no/such/dir/x.cfg"}, 1, "cannot write no/such/dir/x.cfg"},
        {{"index", "no/such/X", "2"}, 1, "cannot write no/such/X.IDX"},
        {{"text", "no/such/t.txt", "10"}, 1, "cannot write no/such/t.txt"},
    };
    for (const Case& c : cases) {
        qmtest::ScratchDir dir;
        const qmtest::RunResult r = qmtest::run_program(QMSAMPLE_PATH, c.args, dir.path());
        // The empty argument list needs its own label, since args[0] and back() on an empty vector
        // are undefined.
        const std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
        EXPECT_EQ(r.status, c.status) << what;
        // The text is looked for as a substring, so the wording around it may change without
        // failing the test.
        EXPECT_NE(r.err.find(c.said), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_TRUE(dir.files().empty()) << what;
    }
}
