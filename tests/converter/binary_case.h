// One run of the real qmconv binary in a scratch directory, stated as a line
// of a table: the files before, the argument, the bytes printed, the exit
// status and every file left.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "conv_fixture.h"
#include "converter/names.h"
#include "support/dry_run.h"

namespace convtest {

using Files = std::map<std::string, Bytes>;

struct BinaryCase {
    std::string what;
    Files before;
    std::string arg;
    Bytes out;
    int status;
    Files after;
};

// Each case also as a dry run, against the real run.
inline void expect_binary_case(const BinaryCase& c) {
    auto fill = [&](const qmtest::ScratchDir& d) {
        for (const auto& [name, bytes] : c.before) d.write(name, bytes);
    };
    {
        SCOPED_TRACE(c.what);
        qmtest::expect_dry_run_like_real(QMCONV_PATH, {c.arg}, fill, would_convert(qmconv::upper_case_name(c.arg)));
    }
    qmtest::ScratchDir dir;
    fill(dir);
    const qmtest::RunResult r = qmtest::run_program(QMCONV_PATH, {c.arg}, dir.path());
    EXPECT_EQ(r.out, c.out) << c.what << ": " << qmtest::from_cp932(r.out);
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    const Files now = dir.files();
    EXPECT_EQ(now.size(), c.after.size()) << c.what;
    for (const auto& [name, bytes] : c.after) {
        auto it = now.find(name);
        if (it == now.end()) {
            ADD_FAILURE() << c.what << ": " << qmtest::hex(name) << " missing";
            continue;
        }
        EXPECT_TRUE(it->second == bytes) << c.what << ": " << qmtest::hex(name) << " differs, " << it->second.size()
                                         << " bytes, expected " << bytes.size();
    }
}

}  // namespace convtest
