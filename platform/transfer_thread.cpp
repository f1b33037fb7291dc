#include "platform/transfer_thread.h"

#include <cstdint>
#include <new>
#include <system_error>
#include <utility>

#include "platform/helper_thread.h"

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace plat {

namespace {

using Counter = std::atomic<std::uint32_t>;
static_assert(sizeof(Counter) == sizeof(std::uint32_t) && Counter::is_always_lock_free);

// Sleeps while `word` holds `seen`, or until woken (spuriously too).
void sleep_on(TransferSleep& sleep, Counter& word, std::uint32_t seen) {
#ifdef __linux__
    (void)sleep;
    (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#else
    // The word is looked at under the lock the waker takes after changing
    // it, so the change and its notification cannot both fall between the
    // look and the wait. (std::atomic wait of mingw's C++ library hung
    // here under Wine.)
    std::unique_lock<std::mutex> lock(sleep.mutex);
    sleep.changed.wait(lock, [&] { return word.load(std::memory_order_acquire) != seen; });
#endif
}

// Wakes the side sleeping on `word`, if any.
void wake(TransferSleep& sleep, Counter& word) {
#ifdef __linux__
    (void)sleep;
    (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
    (void)word;
    { const std::lock_guard<std::mutex> lock(sleep.mutex); }
    sleep.changed.notify_all();
#endif
}

// Waits until `ready` holds for the value of `word` and gives that value;
// each time before it sleeps, puts `target` (a count `word` reaches later,
// at or after the first that is ready) in `wake_at` for the other side,
// and calls `before_sleep`. The
// store and the load after it are sequentially consistent, as are the
// other side's store of `word` and its load of `wake_at`: one of the two
// sees the other's, so no wake-up is lost.
template <typename Ready, typename BeforeSleep>
std::uint32_t await(TransferSleep& sleep, Counter& word, Counter& wake_at, std::uint32_t target, Ready ready,
                    BeforeSleep before_sleep) {
    std::uint32_t seen = word.load(std::memory_order_acquire);
    while (!ready(seen)) {
        wake_at.store(target, std::memory_order_seq_cst);
        seen = word.load(std::memory_order_seq_cst);
        if (ready(seen)) break;
        before_sleep();
        sleep_on(sleep, word, seen);
        seen = word.load(std::memory_order_acquire);
    }
    return seen;
}

}  // namespace

bool TransferThread::start(Transfer transfer, std::size_t queued, Results results) {
    stop();
    transfer_ = std::move(transfer);
    queued_ = queued == 0 ? 1 : queued < MAX_QUEUED ? queued : MAX_QUEUED;
    results_ = results;
    given_ = taken_ = 0;
    handed_.store(0, std::memory_order_relaxed);
    finished_.store(0, std::memory_order_relaxed);
    stopping_.store(false, std::memory_order_relaxed);
    failed_.store(false, std::memory_order_relaxed);
    thread_wake_at_.store(0, std::memory_order_relaxed);
    caller_wake_at_.store(0, std::memory_order_relaxed);
    const auto half = static_cast<std::uint32_t>(queued_ / 2 == 0 ? 1 : queued_ / 2);
    thread_batch_ = results == Results::kept ? half : 1;
    room_batch_ = half;
    try {
        // Starting the thread publishes everything set above to it.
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
    std::uint32_t next = 0;
    long ended = 1;  // 1, or the result (0 or -1) that ends the transfers
    for (;;) {
        const std::uint32_t at = next;
        (void)await(
            sleep_, handed_, thread_wake_at_, at + thread_batch_, [at](std::uint32_t handed) { return handed != at; },
            [] {});
        if (stopping_.load(std::memory_order_acquire)) return;
        Piece& piece = pieces_[next % MAX_QUEUED];
        long result = ended;
        if (ended > 0) {
            try {
                result = transfer_(piece.data, piece.size);
            } catch (...) {
                result = -1;  // a failure like any other: the caller hears of it
            }
            // A read's end of file ends the reads; only a failure ends writes.
            if (result < 0 || (result == 0 && results_ == Results::kept)) ended = result < 0 ? -1 : 0;
        }
        piece.result = result;
        if (result < 0 && results_ == Results::dropped) failed_.store(true, std::memory_order_relaxed);
        ++next;
        finished_.store(next, std::memory_order_seq_cst);
        if (caller_wake_at_.load(std::memory_order_seq_cst) == next) wake(sleep_, finished_);
    }
}

void TransferThread::await_finished(std::uint32_t base, std::uint32_t target) {
    // Ready once `finished_` is past `base`: counted from there, it is
    // never more than a queue ahead.
    (void)await(
        sleep_, finished_, caller_wake_at_, target, [base](std::uint32_t done) { return done - base - 1 < MAX_QUEUED; },
        [this] { wake_thread(true); });
}

void TransferThread::wake_thread(bool anyway) {
    const auto ahead = static_cast<std::int32_t>(thread_wake_at_.load(std::memory_order_seq_cst) - given_);
    if (ahead == 0 || (anyway && ahead > 0)) wake(sleep_, handed_);
}

bool TransferThread::hand(std::uint8_t* p, std::size_t n) {
    if (results_ == Results::kept) {
        if (given_ - taken_ >= queued_) return false;
    } else if (given_ - finished_.load(std::memory_order_acquire) >= queued_) {
        // Room for one once the oldest of the queue is done; woken once
        // half of it is.
        const auto base = static_cast<std::uint32_t>(given_ - queued_);
        await_finished(base, base + room_batch_);
    }
    if (failed_.load(std::memory_order_relaxed)) return false;
    pieces_[given_ % MAX_QUEUED] = {p, n, 0};
    ++given_;
    handed_.store(given_, std::memory_order_seq_cst);
    wake_thread(false);
    return true;
}

long TransferThread::take() {
    if (given_ == taken_) return -1;
    await_finished(taken_, taken_ + 1);
    const long result = pieces_[taken_ % MAX_QUEUED].result;
    ++taken_;
    return result;
}

bool TransferThread::wait() {
    if (finished_.load(std::memory_order_acquire) != given_) await_finished(given_ - 1, given_);
    return !(results_ == Results::dropped && failed_.load(std::memory_order_relaxed));
}

void TransferThread::stop() {
    if (!thread_.joinable()) return;
    // Only the transfer under way is let end: the thread looks at the flag
    // before each, and the count it sleeps on moves so that it wakes.
    stopping_.store(true, std::memory_order_seq_cst);
    handed_.store(given_ + 1, std::memory_order_seq_cst);
    wake(sleep_, handed_);
    thread_.join();
    transfer_ = nullptr;
}

}  // namespace plat
