// A second thread that moves whole buffers in order (reads ahead of the
// caller, or writes behind it) while the caller works on others, so that
// the copies between the system's cache and the buffers overlap with the
// caller's work instead of adding to it.
//
// One caller and the thread share a ring of pieces and two counters, the
// pieces handed over and the pieces done; each side writes only its own
// counter. A side with nothing to do sleeps on the other's counter (a
// futex on Linux, a condition variable elsewhere) and says at which count it
// wants to be woken: the thread that reads ahead once half its buffers
// are back, the caller waiting for room once half the queue is free. The
// other side wakes it only then (or, the caller, when it is about to wait
// itself), so neither spends the processor waiting, and a wake-up, a
// system call on each side, is paid once for several buffers. (Looking
// for a while before sleeping, as this did once, saved nothing measurable
// and cost an eighth of qmwide's processor time.)
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#ifndef __linux__
#include <condition_variable>
#include <mutex>
#endif

namespace plat {

// Where a side of a TransferThread sleeps: on Linux a futex of the counter
// itself, elsewhere this.
struct TransferSleep {
#ifndef __linux__
    std::mutex mutex;
    std::condition_variable changed;
#endif
};

class TransferThread {
public:
    // Moves up to n bytes at p; the count moved, 0 at the end of a file, or
    // -1 on an error.
    using Transfer = std::function<long(std::uint8_t* p, std::size_t n)>;
    // What becomes of each transfer's result: writes drop theirs, and a
    // failed one makes every later hand() and wait() fail; reads keep theirs
    // for take().
    enum class Results { dropped, kept };
    // The most buffers that may be handed over and not yet done with.
    static constexpr std::size_t MAX_QUEUED = 8;

    TransferThread() = default;
    ~TransferThread() { stop(); }
    TransferThread(const TransferThread&) = delete;
    TransferThread& operator=(const TransferThread&) = delete;

    // Starts the thread, which from then on makes every call of `transfer`,
    // with at most `queued` buffers (1 to MAX_QUEUED) handed over and not
    // yet done with; false, and no thread, when none can be made.
    bool start(Transfer transfer, std::size_t queued, Results results);
    bool running() const { return thread_.joinable(); }

    // Waits for room, then hands over n bytes at p, which stay the
    // thread's until their transfer is done with: dropped results once
    // `queued` more are handed over or wait() returns, kept ones once
    // take() gave them. False once a dropped transfer has failed: nothing
    // handed after a failure is moved. With kept results, false without
    // waiting when `queued` results are not yet taken (none would come).
    bool hand(std::uint8_t* p, std::size_t n);
    // With kept results: waits for the oldest transfer not yet taken and
    // gives its result (-1 when none is handed over). After a result of 0 or
    // -1 the later transfers are not made and give the same.
    long take();
    // Waits until every transfer handed over is done; false if a dropped
    // one failed.
    bool wait();
    // Lets the transfer under way end, then ends the thread; the others
    // handed over are not made.
    void stop();

private:
    void run();
    // The caller's wait until `finished_` reaches `target` or beyond (as
    // counted from `base`); before it sleeps, it wakes a thread that sleeps
    // for more than is handed over.
    void await_finished(std::uint32_t base, std::uint32_t target);
    // After the caller's counter moved: wakes the thread if it waits for
    // that count, or, with `anyway`, for any count not yet handed over.
    void wake_thread(bool anyway);

    struct Piece {
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        long result = 0;  // written by the thread before it counts the piece done
    };

    // Piece i (counted from the start, modulo 2^32) is pieces_[i % MAX_QUEUED].
    std::array<Piece, MAX_QUEUED> pieces_{};
    std::size_t queued_ = 1;
    Results results_ = Results::dropped;
    // The caller's own counts: pieces handed over, kept results taken.
    std::uint32_t given_ = 0;
    std::uint32_t taken_ = 0;
    // How many a sleeping side waits for beyond what it needs, for the
    // thread: half the queue of a reader's, none for a writer's (the
    // writes are the slow side); for a caller waiting for room, half.
    std::uint32_t thread_batch_ = 1;
    std::uint32_t room_batch_ = 1;
    // Written by the caller, slept on by the thread: the pieces handed over
    // (a stop adds one more, which is never made).
    std::atomic<std::uint32_t> handed_{0};
    // Written by the thread, slept on by the caller: the pieces done.
    std::atomic<std::uint32_t> finished_{0};
    // The count of the other side's counter at which a side about to sleep
    // wants to be woken; the other side wakes it when its counter reaches
    // exactly that (every count is passed, one at a time).
    std::atomic<std::uint32_t> thread_wake_at_{0};
    std::atomic<std::uint32_t> caller_wake_at_{0};
    TransferSleep sleep_;
    std::atomic<bool> stopping_{false};
    // A dropped transfer failed; published with the count that includes it.
    std::atomic<bool> failed_{false};
    Transfer transfer_;
    std::thread thread_;
};

}  // namespace plat
