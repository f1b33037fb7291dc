// A second thread that moves whole buffers in order (reads ahead of the
// caller, or writes behind it) while the caller works on others, so that
// the copies between the system's cache and the buffers overlap with the
// caller's work instead of adding to it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace plat {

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
    // handed after a failure is moved.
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
    // Waits under `lock` until `ready`, looking for a while without
    // sleeping first, for as long as `moves` (what the other side counts)
    // stays as it was.
    template <typename Ready>
    void await(std::unique_lock<std::mutex>& lock, const std::atomic<std::uint64_t>& moves, Ready ready);

    struct Piece {
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        long result = 0;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    // Handed over and not yet done with, oldest first: `count_` of them
    // from `first_`, of which the first `done_` are done (kept results).
    std::array<Piece, MAX_QUEUED> pieces_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::size_t done_ = 0;
    std::size_t queued_ = 1;
    Results results_ = Results::dropped;
    bool busy_ = false;      // the thread is making a transfer
    long ended_ = 1;         // 1, or the result (0 or -1) that ends the transfers
    bool stopping_ = false;  // the thread is to end
    bool spin_ = false;      // a side with nothing to do looks for a while before it sleeps
    // What each side has done, for the other to watch without the lock.
    std::atomic<std::uint64_t> handed_{0};    // hand-overs, and the stop
    std::atomic<std::uint64_t> finished_{0};  // transfers done
    Transfer transfer_;
    std::thread thread_;
};

}  // namespace plat
