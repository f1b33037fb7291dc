#include "platform/transfer_thread.h"

#include <new>
#include <system_error>
#include <utility>

#include "platform/helper_thread.h"

namespace plat {

namespace {

// How many rounds a side that finds nothing to do keeps looking before it
// sleeps (a few hundred microseconds): the other side is usually about to
// hand something over, and waking a sleeping thread costs both sides a
// system call, and in a virtual machine far more.
constexpr int SPIN_ROUNDS = 4000;

// Looking pays only where the two sides run on processors of their own
// (a process pinned to one processor would only hold up the other side).
bool worth_spinning() {
    static const bool many = usable_processors() >= 3;
    return many;
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

template <typename Ready>
void TransferThread::await(std::unique_lock<std::mutex>& lock, const std::atomic<std::uint64_t>& moves, Ready ready) {
    if (ready()) return;
    if (spin_) {
        const std::uint64_t seen = moves.load(std::memory_order_acquire);
        lock.unlock();
        for (int i = 0; i < SPIN_ROUNDS && moves.load(std::memory_order_acquire) == seen; ++i) cpu_relax();
        lock.lock();
    }
    changed_.wait(lock, ready);
}

bool TransferThread::start(Transfer transfer, std::size_t queued, Results results) {
    stop();
    transfer_ = std::move(transfer);
    queued_ = queued == 0 ? 1 : queued < MAX_QUEUED ? queued : MAX_QUEUED;
    results_ = results;
    first_ = count_ = done_ = 0;
    ended_ = 1;
    busy_ = stopping_ = false;
    // Decided by the thread that starts the helper, before it does: the
    // question is a system call, which is then made at the same point of
    // every run, whichever side would have waited first.
    spin_ = worth_spinning();
    try {
        thread_ = start_helper_thread([this] { run(); });
    } catch (const std::system_error&) {
        transfer_ = nullptr;
        return false;
    } catch (const std::bad_alloc&) {  // the thread's state could not be allocated
        transfer_ = nullptr;
        return false;
    }
    return true;
}

void TransferThread::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        await(lock, handed_, [this] { return done_ < count_ || stopping_; });
        if (done_ == count_) return;
        Piece& piece = pieces_[(first_ + done_) % MAX_QUEUED];
        const long ended = ended_;
        busy_ = true;
        lock.unlock();
        long result = ended;
        if (ended > 0) {
            try {
                result = transfer_(piece.data, piece.size);
            } catch (...) {
                result = -1;  // a failure like any other: the caller hears of it
            }
        }
        lock.lock();
        busy_ = false;
        // A read's end of file ends the reads; only a failure ends writes.
        if (ended_ > 0 && (result < 0 || (result == 0 && results_ == Results::kept))) ended_ = result < 0 ? -1 : 0;
        piece.result = result;
        if (results_ == Results::kept) {
            ++done_;
        } else {
            first_ = (first_ + 1) % MAX_QUEUED;
            --count_;
        }
        finished_.fetch_add(1, std::memory_order_release);
        changed_.notify_all();
    }
}

bool TransferThread::hand(std::uint8_t* p, std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    await(lock, finished_, [this] { return count_ < queued_; });
    if (results_ == Results::dropped && ended_ < 0) return false;
    pieces_[(first_ + count_) % MAX_QUEUED] = {p, n, 0};
    ++count_;
    handed_.fetch_add(1, std::memory_order_release);
    changed_.notify_all();
    return true;
}

long TransferThread::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (count_ == 0) return -1;
    await(lock, finished_, [this] { return done_ > 0; });
    const long result = pieces_[first_].result;
    first_ = (first_ + 1) % MAX_QUEUED;
    --count_;
    --done_;
    changed_.notify_all();
    return result;
}

bool TransferThread::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    await(lock, finished_, [this] { return done_ == count_; });
    return !(results_ == Results::dropped && ended_ < 0);
}

void TransferThread::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Only the transfer under way is let end.
        count_ = done_ + (busy_ ? 1 : 0);
        handed_.fetch_add(1, std::memory_order_release);
    }
    changed_.notify_all();
    thread_.join();
    transfer_ = nullptr;
}

}  // namespace plat
