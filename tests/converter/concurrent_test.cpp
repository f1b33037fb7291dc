// Several qmconv processes at once in one directory share the work-file
// names; the directory lock makes them take turns.
#include <gtest/gtest.h>

#include <thread>

#include "cfg_fixture.h"

using namespace convtest;
using qmtest::ScratchDir;

TEST(Concurrent, ParallelRunsInOneDirectoryAllConvert) {
    // Many threads forking at once: the user-mode emulator can deadlock there.
    if (qmtest::PROGRAMS_RUN_UNDER_EMULATOR) GTEST_SKIP() << "forks from many threads at once under the emulator";
    constexpr int RUNS = 16;
    ScratchDir dir;
    std::vector<Bytes> inputs;
    for (int i = 0; i < RUNS; ++i) {
        Bytes in = cfg_v201();
        in[60] = static_cast<char>(i);  // each file its own bytes
        inputs.push_back(in);
        dir.write('F' + std::to_string(i) + ".CFG", in);
    }
    std::vector<qmtest::RunResult> results(RUNS);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back(
            [&, i] { results[i] = qmtest::run_program(QMCONV_PATH, {'f' + std::to_string(i) + ".cfg"}, dir.path()); });
    }
    for (auto& t : threads) t.join();
    std::map<std::string, Bytes> expected;
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].status, 0) << i << ": " << qmtest::from_cp932(results[i].out);
        EXPECT_EQ(results[i].out, "") << i;
        expected['F' + std::to_string(i) + ".CFG"] = cfg_v300_of(inputs[i]);
    }
    EXPECT_EQ(dir.files(), expected);
}
