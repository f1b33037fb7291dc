/*
 * Passes one buffer at a time from the caller to a helper thread through a single slot, data_ and
 * size_, guarded by mutex_. pending_ marks the slot full: hand() sets it, run() clears it after
 * the write, and both sides wait on changed_. Call start() before hand(), since without the thread
 * nothing clears pending_.
 */
#include "platform/write_behind.h"

#include <system_error>
#include <utility>

#include "platform/program.h"

namespace plat {

bool WriteBehind::start(Write write) {
    stop();
    write_ = std::move(write);
    // Needs no lock: stop() has joined any earlier thread.
    failed_ = pending_ = stopping_ = false;
    try {
        thread_ = start_helper_thread([this] { run(); });
    } catch (const std::system_error&) {
        write_ = nullptr;
        return false;
    }
    return true;
}

void WriteBehind::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        // pending_ outranks stopping_, so a buffer already handed is still processed before the
        // thread ends.
        if (!pending_) return;
        const std::uint8_t* const data = data_;
        const std::size_t size = size_;
        const bool skip = failed_;
        // Unlocked during the write, so stop() can set its flag meanwhile; pending_ stays true,
        // which keeps hand() from replacing the buffer.
        lock.unlock();
        bool written = false;
        try {
            written = skip || write_(data, size);
        } catch (...) {
            // A failure like any other: the caller hears of it.
        }
        lock.lock();
        if (!written) failed_ = true;
        pending_ = false;
        changed_.notify_all();
    }
}

bool WriteBehind::hand(const std::uint8_t* p, std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    if (failed_) return false;
    data_ = p;
    size_ = n;
    pending_ = true;
    changed_.notify_all();
    return true;
}

bool WriteBehind::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    return !failed_;
}

void WriteBehind::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    write_ = nullptr;
}

}  // namespace plat
