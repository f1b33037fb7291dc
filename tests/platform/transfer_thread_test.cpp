#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/transfer_thread.h"

namespace {

// Now and then one side lets the other run ahead, so that each side is
// found both waiting and busy, at every fill of the queue.
void now_and_then(std::uint32_t& seed) {
    seed = seed * 1664525U + 1013904223U;
    if ((seed >> 28) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    else if ((seed >> 28) < 4)
        std::this_thread::yield();
}

// Reads as InStream reads ahead: every buffer goes back as soon as its
// result is taken. A wake-up lost between the sides hangs the test.
TEST(TransferThread, KeptResultsComeInOrderAndTheEndSticks) {
    constexpr long PIECES = 3000;
    for (const std::size_t queued : {std::size_t{1}, std::size_t{2}, std::size_t{4}, std::size_t{7}, std::size_t{8}}) {
        SCOPED_TRACE(queued);
        std::vector<std::uint8_t> bufs(queued);
        long calls = 0;
        std::uint32_t thread_seed = 7;
        plat::TransferThread reader;
        ASSERT_TRUE(reader.start(
            [&](std::uint8_t* p, std::size_t) {
                now_and_then(thread_seed);
                ++calls;
                *p = static_cast<std::uint8_t>(calls);
                return calls <= PIECES ? calls : 0L;
            },
            queued, plat::TransferThread::Results::kept));
        for (std::uint8_t& b : bufs) ASSERT_TRUE(reader.hand(&b, 1));
        // More than `queued` outstanding is refused, not waited for.
        std::uint8_t extra = 0;
        EXPECT_FALSE(reader.hand(&extra, 1));
        std::uint32_t seed = 3;
        long expected = 1;
        for (std::size_t next = 0;; next = (next + 1) % queued) {
            const long got = reader.take();
            if (got == 0) break;
            ASSERT_EQ(got, expected);
            ASSERT_EQ(bufs[next], static_cast<std::uint8_t>(expected));
            ++expected;
            now_and_then(seed);
            ASSERT_TRUE(reader.hand(&bufs[next], 1));
        }
        EXPECT_EQ(expected, PIECES + 1);
        // After the end every piece handed gives the end again, unread.
        for (std::size_t i = 1; i < queued; ++i) EXPECT_EQ(reader.take(), 0);
        EXPECT_EQ(reader.take(), -1);  // nothing handed over
        reader.stop();
        EXPECT_EQ(calls, PIECES + 1);
    }
}

// Writes as OutStream writes behind: the caller hands as fast as there is
// room. The pieces arrive in order; the first failure is the last
// transfer made, and every later hand() and wait() says so.
TEST(TransferThread, DroppedWritesArriveInOrderAndAFailureEndsThem) {
    for (const std::size_t queued : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{8}}) {
        for (const long fail_at : {0L, 1L, 1500L}) {
            SCOPED_TRACE(testing::Message() << "queued " << queued << ", failing at " << fail_at);
            constexpr long PIECES = 2000;
            std::vector<std::uint8_t> data(PIECES);
            for (long i = 0; i < PIECES; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7);
            std::vector<std::uint8_t> arrived;
            std::uint32_t thread_seed = 11;
            plat::TransferThread writer;
            ASSERT_TRUE(writer.start(
                [&](std::uint8_t* p, std::size_t n) {
                    now_and_then(thread_seed);
                    if (fail_at != 0 && static_cast<long>(arrived.size()) + 1 == fail_at) return -1L;
                    arrived.insert(arrived.end(), p, p + n);
                    return static_cast<long>(n);
                },
                queued, plat::TransferThread::Results::dropped));
            std::uint32_t seed = 5;
            long handed = 0;
            while (handed < PIECES && writer.hand(&data[static_cast<std::size_t>(handed)], 1)) {
                ++handed;
                now_and_then(seed);
            }
            EXPECT_EQ(writer.wait(), fail_at == 0);
            if (fail_at == 0) {
                EXPECT_EQ(handed, PIECES);
                EXPECT_EQ(arrived, data);
            } else {
                EXPECT_LT(handed, PIECES);
                EXPECT_FALSE(writer.hand(data.data(), 1));
                EXPECT_EQ(arrived, std::vector<std::uint8_t>(data.begin(), data.begin() + (fail_at - 1)));
            }
            writer.stop();
        }
    }
}

// A stop lets the transfer under way end and makes none of those queued
// behind it, whichever side was asleep.
TEST(TransferThread, StopEndsAfterTheTransferUnderWay) {
    for (const auto results : {plat::TransferThread::Results::dropped, plat::TransferThread::Results::kept}) {
        std::atomic<int> calls{0};
        std::atomic<bool> started{false};
        plat::TransferThread thread;
        ASSERT_TRUE(thread.start(
            [&](std::uint8_t*, std::size_t n) {
                ++calls;
                started = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return static_cast<long>(n);
            },
            4, results));
        std::uint8_t b[4] = {};
        for (std::uint8_t& one : b) ASSERT_TRUE(thread.hand(&one, 1));
        while (!started) std::this_thread::yield();
        thread.stop();
        EXPECT_FALSE(thread.running());
        EXPECT_EQ(calls, 1);
        // Started again, it moves pieces as before.
        ASSERT_TRUE(thread.start([](std::uint8_t*, std::size_t n) { return static_cast<long>(n); }, 2, results));
        ASSERT_TRUE(thread.hand(b, 1));
        if (results == plat::TransferThread::Results::kept) {
            EXPECT_EQ(thread.take(), 1);
        }
        EXPECT_TRUE(thread.wait());
        thread.stop();
    }
}

}  // namespace
