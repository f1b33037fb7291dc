// Many runs at once in one directory: they share the work-file names there,
// and the directory lock makes them take turns. Every file must come out as
// a run on its own makes it, with no run failed and no work file left.
#include <gtest/gtest.h>

#include <thread>

#include "scale.h"
#include "support/scratch.h"

using qmtest::Bytes;
using qmtest::ScratchDir;
using Files = std::map<std::string, Bytes>;

namespace {

struct Job {
    std::string program;
    std::string arg;
};

// Starts every job at once in `dir` and checks that each exited with 0
// and printed nothing.
void run_all_at_once(const ScratchDir& dir, const std::vector<Job>& jobs) {
    std::vector<qmtest::RunResult> results(jobs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back([&, i] { results[i] = qmtest::run_program(jobs[i].program, {jobs[i].arg}, dir.path()); });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(results[i].status, 0) << jobs[i].arg << ": " << qmtest::from_cp932(results[i].out);
        EXPECT_EQ(results[i].out, "") << jobs[i].arg;
    }
}

// What one run alone makes of `files`.
Files alone(const Files& files, const Job& job) {
    ScratchDir dir;
    for (const auto& [name, bytes] : files) dir.write(name, bytes);
    EXPECT_EQ(qmtest::run_program(job.program, {job.arg}, dir.path()).status, 0);
    return dir.files();
}

}  // namespace

TEST(Concurrency, EightIndexSetsInOneDirectory) {
    ScratchDir dir;
    Files expected;
    std::vector<Job> jobs;
    for (int i = 0; i < 8; ++i) {
        const std::string base = "SET" + std::to_string(i);
        // Sets of different sizes, so that the runs overlap at every stage.
        ScratchDir own;
        ASSERT_EQ(
            qmtest::run_program(QMSAMPLE_PATH, {"index", base, std::to_string((crash::SANITIZED ? 50 : 300) + 150 * i)},
                                own.path())
                .status,
            0);
        const Files set = own.files();
        ASSERT_EQ(set.size(), 4U);
        for (const auto& [name, bytes] : set) dir.write(name, bytes);
        jobs.push_back({QMCONV_PATH, base + ".idx"});
        for (const auto& [name, bytes] : alone(set, jobs.back())) expected[name] = bytes;
    }
    run_all_at_once(dir, jobs);
    EXPECT_EQ(dir.files(), expected);
}

TEST(Concurrency, SixteenTextsInOneDirectory) {
    ScratchDir dir;
    Files expected;
    std::vector<Job> jobs;
    const Bytes line = Bytes("\x8A\xBF\x8E\x9A ABC \xB6\xDE\xCA\xDF 0123\r\n");
    for (std::size_t i = 0; i < 16; ++i) {
        const std::string name = "text" + std::to_string(i) + ".txt";
        Bytes text;
        while (text.size() < crash::PARALLEL_TEXT_BYTES + 4096u * i) text += line;
        text += std::to_string(i);
        dir.write(name, text);
        jobs.push_back({QMWIDE_PATH, name});
        expected[name] = alone({{name, text}}, jobs.back()).at(name);
        ASSERT_NE(expected[name], text);
    }
    run_all_at_once(dir, jobs);
    EXPECT_EQ(dir.files(), expected);
}
