#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>

#include "platform/byte_stream.h"
#include "platform/testing/fault_file_services.h"
#include "support/scratch.h"
#include "system_file_services.h"

using namespace qmtest;

namespace {

// Ends a work file with our own owner and group and `mode`.
bool finish(plat::OutStream& out, std::uint32_t mode) {
#ifdef _WIN32
    const plat::FileAttributes attrs{0, 0, mode, {}};  // Windows has no owner ids
#else
    const plat::FileAttributes attrs{::geteuid(), ::getegid(), mode, {}};
#endif
    plat::FileInfo identity;
    return out.finish(&attrs, identity) == plat::OutStream::Finish::ok;
}

}  // namespace

TEST(Stream, RoundTripThroughSmallBuffers) {
    ScratchDir dir;
    Bytes data;
    for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7));
    dir.write("in", data);
    plat::NativeFileServices fs(dir.path());
    plat::InStream in;
    ASSERT_EQ(in.open(fs, "in", 7), plat::StreamOpen::ok);
    plat::OutStream out;
    ASSERT_EQ(out.create(fs, "out", 5), plat::StreamOpen::ok);
    for (int c; (c = in.get()) != -1;) ASSERT_TRUE(out.put(static_cast<std::uint8_t>(c)));
    EXPECT_FALSE(in.failed());
    ASSERT_TRUE(finish(out, 0640));
    EXPECT_EQ(dir.read("out"), data);
    EXPECT_EQ(dir.mode("out"), qmtest::kept_mode(0640U));
}

TEST(Stream, SeeksInsideAndOutsideTheBuffer) {
    ScratchDir dir;
    dir.write("in", "0123456789abcdef");
    plat::NativeFileServices fs(dir.path());
    plat::InStream in;
    ASSERT_EQ(in.open(fs, "in", 4), plat::StreamOpen::ok);
    EXPECT_EQ(in.get(), '0');
    ASSERT_TRUE(in.seek_set(2));
    EXPECT_EQ(in.get(), '2');
    ASSERT_TRUE(in.seek_cur(4));
    EXPECT_EQ(in.get(), '7');
    ASSERT_TRUE(in.seek_set(1));
    EXPECT_EQ(in.get(), '1');
    ASSERT_TRUE(in.seek_set(100));  // past the end: only the next read fails
    EXPECT_EQ(in.get(), -1);
    EXPECT_FALSE(in.failed());
}

#ifndef _WIN32  // permission bits and symbolic links of POSIX
TEST(Stream, WorkFileIsOwnerOnlyAndReplacesALinkInsteadOfFollowingIt) {
    ScratchDir dir;
    dir.write("target", "keep");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "work").c_str()), 0);
    plat::NativeFileServices fs(dir.path());
    plat::OutStream out;
    ASSERT_EQ(out.create(fs, "work"), plat::StreamOpen::ok);
    EXPECT_EQ(dir.mode("work"), 0600U);
    ASSERT_TRUE(out.write(reinterpret_cast<const std::uint8_t*>("new"), 3));
    ASSERT_TRUE(finish(out, 0600));
    EXPECT_EQ(dir.read("target"), "keep");
    EXPECT_EQ(dir.read("work"), "new");
}
#endif

TEST(FaultServices, FailedWriteSticksAndFinishReportsIt) {
    ScratchDir dir;
    plat::NativeFileServices posix(dir.path());
    plat::FaultFileServices fs(posix);
    fs.fail_at(2);  // 1 create_work, 2 the first write
    plat::OutStream out;
    ASSERT_EQ(out.create(fs, "w", 4), plat::StreamOpen::ok);
    bool all = true;
    for (char c : std::string("abcdefgh")) all = out.put(static_cast<std::uint8_t>(c)) && all;
    EXPECT_FALSE(all);
    EXPECT_FALSE(finish(out, 0600));
    EXPECT_EQ(fs.failed_operation(), "write");
}

TEST(FaultServices, ReadErrorIsToldFromEndOfFile) {
    ScratchDir dir;
    dir.write("in", "abc");
    plat::NativeFileServices posix(dir.path());
    plat::FaultFileServices fs(posix);
    fs.fail_at(2);
    plat::InStream in;
    ASSERT_EQ(in.open(fs, "in", 4), plat::StreamOpen::ok);
    EXPECT_EQ(in.get(), -1);
    EXPECT_TRUE(in.failed());
}

TEST(Resolve, ExactThenUniqueCaseBlindElseAmbiguous) {
    ScratchDir dir;
    dir.write("memo.cfg", "a");
    dir.write("EXACT.CFG", "d");
    if (qmtest::CASE_DISTINCT_NAMES) {
        dir.write("Two.Cfg", "b");
        dir.write("TWO.cfg", "c");
        dir.write("exact.cfg", "e");
    }
    plat::NativeFileServices fs(dir.path());
    std::string found;
    EXPECT_EQ(fs.resolve(".", "MEMO.CFG", found), plat::Resolve::case_blind);
    EXPECT_EQ(found, "memo.cfg");
    if (qmtest::CASE_DISTINCT_NAMES) {
        EXPECT_EQ(fs.resolve(".", "TWO.CFG", found), plat::Resolve::ambiguous);
    }
    EXPECT_EQ(fs.resolve(".", "EXACT.CFG", found), plat::Resolve::exact);
    EXPECT_EQ(found, "EXACT.CFG");
    EXPECT_EQ(fs.resolve(".", "NONE.CFG", found), plat::Resolve::not_found);
}

// The work file asks for its writeback as it grows; the hint failing
// changes nothing, since the final sync is what makes the file durable.
TEST(Stream, WritebackHintsAreIssuedAndTheirFailureIsHarmless) {
    // Operation 1 is create_work, then writes of 8 bytes; the first hint
    // follows the third write (24 bytes), so operation 5 is that hint.
    for (long fail_at : {0L, 5L}) {
        ScratchDir dir;
        plat::NativeFileServices posix(dir.path());
        plat::FaultFileServices fs(posix);
        fs.fail_at(fail_at);
        plat::OutStream out;
        ASSERT_EQ(out.create(fs, "w", 8), plat::StreamOpen::ok);
        out.set_writeback_step(20);
        Bytes data;
        for (int i = 0; i < 100; ++i) data.push_back(static_cast<char>('a' + i % 26));
        for (char c : data) ASSERT_TRUE(out.put(static_cast<std::uint8_t>(c)));
        ASSERT_TRUE(finish(out, 0600));
        EXPECT_EQ(fs.failed_operation(), fail_at != 0 ? "start_writeback" : "");
        EXPECT_EQ(std::count(fs.log().begin(), fs.log().end(), "start_writeback"), 4);  // at 24, 48, 72, 96 bytes
        EXPECT_EQ(dir.read("w"), data);
    }
}
