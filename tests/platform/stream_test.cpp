#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/digest.h"
#include "platform/forwarding_file_services.h"
#include "platform/testing/fault_file_services.h"
#include "platform/testing/memory_file_services.h"
#include "platform/testing/thread_safe_file_services.h"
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
        // At 24, 40, 64, 80 and 100 bytes: each hint ends on a multiple of 20.
        EXPECT_EQ(std::count(fs.log().begin(), fs.log().end(), "start_writeback"), 5);
        EXPECT_EQ(dir.read("w"), data);
    }
}

// Notes the thread of every write, and whether any was made after a
// failed one.
class WriteThreads final : public plat::ForwardingFileServices {
public:
    using ForwardingFileServices::ForwardingFileServices;
    long write(int h, const void* buf, std::size_t n) override {
        threads.push_back(std::this_thread::get_id());
        const long wrote = ForwardingFileServices::write(h, buf, n);
        if (failed) written_after_failure = true;
        if (wrote < 0) failed = true;
        return wrote;
    }
    std::vector<std::thread::id> threads;
    bool failed = false;
    bool written_after_failure = false;
};

// Bytes handed over in every way the stream takes them (one at a time,
// reserved room and writes shorter and longer than its buffer) reach the
// file whole and in order: from a second thread where the file services
// take writes from one, else from the caller's.
TEST(WriteBehind, BytesArriveInOrderFromTheWritingThread) {
    Bytes data;
    for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>(i * 31 + i / 256));
    for (bool concurrent : {false, true}) {
        SCOPED_TRACE(concurrent ? "services that take writes from a thread" : "services for one thread");
        plat::MemoryFileServices memory;
        WriteThreads watch(memory);
        plat::ThreadSafeFileServices threads(watch);
        plat::FileServices& fs = concurrent ? static_cast<plat::FileServices&>(threads) : watch;
        plat::OutStream out;
        ASSERT_EQ(out.create(fs, "w", 16), plat::StreamOpen::ok);
        const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
        for (std::size_t at = 0; at < data.size();) {
            const std::size_t n = std::min<std::size_t>(1 + at % 37, data.size() - at);
            switch (at % 4) {
            case 0:
                ASSERT_TRUE(out.put(p[at]));
                at += 1;
                break;
            case 1: {
                const std::size_t room = std::min<std::size_t>(n, 16);
                std::uint8_t* o = out.reserve(room);
                ASSERT_NE(o, nullptr);
                std::copy(p + at, p + at + room, o);
                out.advance(room);
                at += room;
                break;
            }
            default:
                ASSERT_TRUE(out.write(p + at, n));
                at += n;
            }
        }
        plat::FileInfo identity;
        ASSERT_EQ(out.finish(nullptr, identity), plat::OutStream::Finish::ok);
        Bytes got;
        ASSERT_TRUE(memory.get("w", got));
        EXPECT_EQ(got, data);
        ASSERT_FALSE(watch.threads.empty());
        const auto on_caller = std::count(watch.threads.begin(), watch.threads.end(), std::this_thread::get_id());
        EXPECT_EQ(on_caller, concurrent ? 0 : static_cast<long>(watch.threads.size()));
    }
}

// A file written in one piece needs no second thread: its one write is the
// caller's, where the file services would take writes from a thread. A
// list of many small texts would otherwise start a thread for each.
TEST(WriteBehind, AFileOfOneBufferIsWrittenWithoutAThread) {
    const Bytes data(10, 'x');
    plat::MemoryFileServices memory;
    WriteThreads watch(memory);
    plat::ThreadSafeFileServices fs(watch);
    plat::OutStream out;
    ASSERT_EQ(out.create(fs, "w", 16), plat::StreamOpen::ok);
    ASSERT_TRUE(out.write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    plat::FileInfo identity;
    ASSERT_EQ(out.finish(nullptr, identity), plat::OutStream::Finish::ok);
    Bytes got;
    ASSERT_TRUE(memory.get("w", got));
    EXPECT_EQ(got, data);
    ASSERT_EQ(watch.threads.size(), 1U);
    EXPECT_EQ(watch.threads[0], std::this_thread::get_id());
}

// Notes the thread of every write and every writeback hint, and the hints.
class HintThreads final : public plat::ForwardingFileServices {
public:
    using ForwardingFileServices::ForwardingFileServices;
    long write(int h, const void* buf, std::size_t n) override {
        write_threads.push_back(std::this_thread::get_id());
        return ForwardingFileServices::write(h, buf, n);
    }
    bool start_writeback(int h, std::uint64_t offset, std::uint64_t length) override {
        hints.emplace_back(offset, length, std::this_thread::get_id());
        return ForwardingFileServices::start_writeback(h, offset, length);
    }
    std::vector<std::thread::id> write_threads;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::thread::id>> hints;
};

// After hint_behind() the caller's thread writes and a second one starts
// the writeback, range after range, each ending on a multiple of the
// step; what was handed to the writing thread before is written first.
TEST(WriteBehind, HintBehindWritesHereAndStartsTheWritebackThere) {
    Bytes data;
    for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i * 7 + i / 256));
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    for (std::size_t before : {std::size_t{0}, std::size_t{100}}) {
        SCOPED_TRACE(before);
        plat::MemoryFileServices memory;
        HintThreads watch(memory);
        plat::ThreadSafeFileServices fs(watch);
        plat::OutStream out;
        ASSERT_EQ(out.create(fs, "w", 16), plat::StreamOpen::ok);
        out.set_writeback_step(20);
        ASSERT_TRUE(out.write(p, before));
        out.hint_behind();
        const std::size_t writes_before = watch.write_threads.size();
        for (std::size_t at = before; at < data.size(); at += 5) ASSERT_TRUE(out.write(p + at, 5));
        plat::FileInfo identity;
        ASSERT_EQ(out.finish(nullptr, identity), plat::OutStream::Finish::ok);
        Bytes got;
        ASSERT_TRUE(memory.get("w", got));
        EXPECT_EQ(got, data);
        ASSERT_GT(watch.write_threads.size(), writes_before);
        EXPECT_TRUE(std::all_of(watch.write_threads.begin() + static_cast<long>(writes_before),
                                watch.write_threads.end(),
                                [](std::thread::id t) { return t == std::this_thread::get_id(); }));
        std::uint64_t next = 0;
        std::size_t elsewhere = 0;
        for (const auto& [offset, length, thread] : watch.hints) {
            EXPECT_EQ(offset, next);
            EXPECT_EQ((offset + length) % 20, 0U);
            next = offset + length;
            if (thread != std::this_thread::get_id()) ++elsewhere;
        }
        EXPECT_GE(next + 40, data.size());  // every hint made, none left for the sync
        EXPECT_EQ(elsewhere, watch.hints.size());
    }
}

// Each write failed in turn, on the writing thread: the failure shows at a
// later hand-over or at the end, nothing is written after it, and the
// stream ends with the thread gone and the file closed.
TEST(WriteBehind, AFailedWriteIsReportedAndNothingFollowsIt) {
    const Bytes data(2000, 'x');
    for (long k = 2; k <= 20; ++k) {  // operation 1 is create_work, then writes of 64 bytes
        SCOPED_TRACE("operation " + std::to_string(k));
        plat::MemoryFileServices memory;
        plat::FaultFileServices faults(memory);
        WriteThreads watch(faults);
        plat::ThreadSafeFileServices fs(watch);
        faults.fail_at(k);
        plat::OutStream out;
        ASSERT_EQ(out.create(fs, "w", 64), plat::StreamOpen::ok);
        bool all = true;
        for (char c : data) all = out.put(static_cast<std::uint8_t>(c)) && all;
        plat::FileInfo identity;
        EXPECT_EQ(out.finish(nullptr, identity), plat::OutStream::Finish::write_failed);
        EXPECT_EQ(faults.failed_operation(), "write");
        EXPECT_FALSE(watch.written_after_failure);
        EXPECT_EQ(memory.open_handles(), 0U);
    }
}

// Notes the thread of every read. The reading ahead goes on while the test
// looks, so the notes are kept under a lock of their own.
class ReadThreads final : public plat::ForwardingFileServices {
public:
    using ForwardingFileServices::ForwardingFileServices;
    long read(int h, void* buf, std::size_t n) override {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            threads_.push_back(std::this_thread::get_id());
        }
        return ForwardingFileServices::read(h, buf, n);
    }
    std::vector<std::thread::id> threads() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return threads_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::thread::id> threads_;
};

// A file read ahead from a second thread gives its bytes in order; a seek
// ends the reading ahead and lands where it says; a failed read shows as
// a read error once the bytes before it are taken.
TEST(ReadAhead, GivesTheBytesInOrderAndEndsAtASeekOrAnError) {
    Bytes data;
    for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i * 13 + i / 200));
    for (long fail_at : {0L, 5L}) {  // 1 open_read; the reads start at 2
        SCOPED_TRACE("failing operation " + std::to_string(fail_at));
        plat::MemoryFileServices memory;
        memory.put("in", data);
        plat::FaultFileServices faults(memory);
        faults.fail_at(fail_at);
        ReadThreads watch(faults);
        plat::ThreadSafeFileServices fs(watch);
        plat::InStream in;
        ASSERT_EQ(in.open(fs, "in", 100), plat::StreamOpen::ok);
        ASSERT_TRUE(in.read_ahead());
        Bytes got(data.size(), '\0');
        const std::size_t n = in.read(reinterpret_cast<std::uint8_t*>(got.data()), 1000);
        if (fail_at != 0) {
            // Reads 2, 3 and 4 came through: 300 bytes, then the error.
            EXPECT_EQ(n, 300U);
            EXPECT_TRUE(in.failed());
            EXPECT_EQ(got.substr(0, n), data.substr(0, n));
            continue;
        }
        ASSERT_EQ(n, 1000U);
        EXPECT_EQ(got.substr(0, n), data.substr(0, n));
        const std::vector<std::thread::id> readers = watch.threads();
        ASSERT_FALSE(readers.empty());
        EXPECT_EQ(std::count(readers.begin(), readers.end(), std::this_thread::get_id()), 0);
        ASSERT_TRUE(in.seek_set(2500));
        EXPECT_EQ(in.read(reinterpret_cast<std::uint8_t*>(got.data()), 1000), 500U);
        EXPECT_EQ(got.substr(0, 500), data.substr(2500));
        ASSERT_TRUE(in.seek_set(40));
        EXPECT_EQ(in.read(reinterpret_cast<std::uint8_t*>(got.data()), 10), 10U);
        EXPECT_EQ(got.substr(0, 10), data.substr(40, 10));
        in.close();
        EXPECT_EQ(memory.open_handles(), 0U);
    }
}

#ifndef _WIN32
// Counts the bytes that reads return.
class CountingReads final : public plat::ForwardingFileServices {
public:
    using ForwardingFileServices::ForwardingFileServices;
    long read(int h, void* buf, std::size_t n) override {
        const long got = ForwardingFileServices::read(h, buf, n);
        if (got > 0) bytes_read += static_cast<std::uint64_t>(got);
        return got;
    }
    std::uint64_t bytes_read = 0;
};

// A file of data, a hole of 64 MiB, data, and a hole to its end: a scan
// for non-zero bytes that passes over the holes finds the same bytes as one
// that reads them all, and, where the file system keeps holes, reads
// little more than the data.
TEST(Stream, PassesOverTheHolesOfASparseFile) {
    ScratchDir dir;
    const std::uint64_t second = 64ULL << 20;
    {
        std::FILE* f = std::fopen((dir / "sparse").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("head", f);
        ASSERT_EQ(::ftruncate(::fileno(f), static_cast<off_t>(2 * second)), 0);
        ASSERT_EQ(std::fseek(f, static_cast<long>(second), SEEK_SET), 0);
        std::fputs("tail", f);
        std::fclose(f);
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir / "sparse").c_str(), &st), 0);
    const bool holes_kept = static_cast<std::uint64_t>(st.st_blocks) * 512 < second;

    plat::NativeFileServices native(dir.path());
    CountingReads fs(native);
    plat::InStream in;
    ASSERT_EQ(in.open(fs, "sparse", 4096), plat::StreamOpen::ok);
    EXPECT_EQ(in.get(), 'h');
    // Bytes still buffered are never passed over.
    in.skip_hole();
    EXPECT_EQ(in.get(), 'e');
    std::string found;
    for (;;) {
        in.skip_hole();
        std::size_t n = 0;
        const std::uint8_t* p = in.peek(n);
        if (n == 0) break;
        for (std::size_t i = 0; i < n; ++i) {
            if (p[i] != 0) found += static_cast<char>(p[i]);
        }
        in.skip(n);
    }
    EXPECT_EQ(found, "adtail");
    EXPECT_FALSE(in.failed());
    if (holes_kept) {
        EXPECT_LT(fs.bytes_read, 1U << 20);
    }
    // A seek back after the end reads again.
    ASSERT_TRUE(in.seek_set(second));
    EXPECT_EQ(in.get(), 't');
}
#endif

// The digest a stream takes covers the whole file, once and in order,
// however the reader went through it: with small or large buffers, read
// ahead from a thread or not, over seeks back (a second pass) and forward
// (bytes passed over), and without reading to the end.
TEST(Digest, AReadStreamDigestsTheWholeFileHoweverItIsRead) {
    // XXH3-128 of nothing, high half first: the digest is the one named.
    EXPECT_EQ(plat::digest_of("", 0).hex(), "99aa06d3014798d86001c324468d497f");
    Bytes data;
    for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i * 31 + i / 97));
    const plat::ContentDigest whole = plat::digest_of(data.data(), data.size());
    EXPECT_NE(whole, plat::digest_of(data.data(), data.size() - 1));
    struct Pattern {
        const char* what;
        std::vector<std::pair<long, std::size_t>> steps;  // seek to first (-1: stay), then read second bytes
    };
    const Pattern patterns[] = {
        {"nothing read", {}},
        {"a head only", {{-1, 214}}},
        {"all of it", {{-1, 5000}}},
        {"a pass, then back for a second", {{-1, 2000}, {10, 2500}}},
        {"a seek forward over bytes never read", {{-1, 10}, {2600, 50}}},
        {"a seek forward, then back over the gap", {{2800, 100}, {5, 20}}},
    };
    for (const std::size_t buffer : {std::size_t{1}, std::size_t{61}, std::size_t{4096}}) {
        for (const bool ahead : {false, true}) {
            for (const Pattern& p : patterns) {
                SCOPED_TRACE(std::string(p.what) + ", buffer " + std::to_string(buffer) +
                             (ahead ? ", read ahead" : ""));
                plat::MemoryFileServices memory;
                memory.put("in", data);
                plat::ThreadSafeFileServices threads(memory);
                plat::FileServices& fs = ahead ? static_cast<plat::FileServices&>(threads) : memory;
                plat::InStream in;
                ASSERT_EQ(in.open(fs, "in", buffer), plat::StreamOpen::ok);
                in.digest_from_start();
                ASSERT_TRUE(in.read_ahead());
                Bytes got(5000, '\0');
                for (const auto& [at, n] : p.steps) {
                    std::size_t from = static_cast<std::size_t>(in.position());
                    if (at >= 0) {
                        ASSERT_TRUE(in.seek_set(static_cast<std::uint64_t>(at)));
                        from = static_cast<std::size_t>(at);
                    }
                    const std::size_t read = in.read(reinterpret_cast<std::uint8_t*>(got.data()), n);
                    EXPECT_EQ(got.substr(0, read), data.substr(from, read));
                }
                plat::ContentDigest d;
                ASSERT_TRUE(in.finish_digest(d));
                EXPECT_EQ(d, whole);
            }
        }
    }
    // A read error on the way is no digest.
    plat::MemoryFileServices memory;
    memory.put("in", data);
    plat::FaultFileServices faults(memory);
    faults.fail_at(3);  // 1 open_read, 2 the first read
    plat::InStream in;
    ASSERT_EQ(in.open(faults, "in", 100), plat::StreamOpen::ok);
    in.digest_from_start();
    plat::ContentDigest d;
    EXPECT_FALSE(in.finish_digest(d));
}

// A work file's digest is that of the bytes it holds, whichever way they
// were written: byte by byte, in pieces larger than the buffer, or built
// in the buffer in place; and from a writing thread or not.
TEST(Digest, AWriteStreamDigestsWhatItWrites) {
    for (const std::size_t buffer : {std::size_t{1}, std::size_t{61}, std::size_t{4096}}) {
        for (const bool behind : {false, true}) {
            SCOPED_TRACE("buffer " + std::to_string(buffer) + (behind ? ", written behind" : ""));
            plat::MemoryFileServices memory;
            plat::ThreadSafeFileServices threads(memory);
            plat::FileServices& fs = behind ? static_cast<plat::FileServices&>(threads) : memory;
            plat::OutStream out;
            ASSERT_EQ(out.create(fs, "out", buffer), plat::StreamOpen::ok);
            out.digest_from_start();
            Bytes big(5000, '\0');
            for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
            ASSERT_TRUE(out.put('a'));
            ASSERT_TRUE(out.write(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()));
            std::uint8_t* room = out.reserve(1);
            ASSERT_NE(room, nullptr);
            *room = 'z';
            out.advance(1);
            plat::FileInfo identity;
            ASSERT_EQ(out.finish(nullptr, identity), plat::OutStream::Finish::ok);
            Bytes written;
            ASSERT_TRUE(memory.get("out", written));
            EXPECT_EQ(written, "a" + big + "z");
            EXPECT_EQ(out.digest(), plat::digest_of(written.data(), written.size()));
        }
    }
}
