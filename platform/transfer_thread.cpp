#include "platform/transfer_thread.h"

#include <system_error>
#include <utility>

#include "platform/program.h"

namespace plat {

bool TransferThread::start(Transfer transfer, std::size_t queued, Results results) {
    stop();
    transfer_ = std::move(transfer);
    queued_ = queued == 0 ? 1 : queued < MAX_QUEUED ? queued : MAX_QUEUED;
    results_ = results;
    first_ = count_ = done_ = 0;
    ended_ = 1;
    busy_ = stopping_ = false;
    try {
        thread_ = start_helper_thread([this] { run(); });
    } catch (const std::system_error&) {
        transfer_ = nullptr;
        return false;
    }
    return true;
}

void TransferThread::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return done_ < count_ || stopping_; });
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
        changed_.notify_all();
    }
}

bool TransferThread::hand(std::uint8_t* p, std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return count_ < queued_; });
    if (results_ == Results::dropped && ended_ < 0) return false;
    pieces_[(first_ + count_) % MAX_QUEUED] = {p, n, 0};
    ++count_;
    changed_.notify_all();
    return true;
}

long TransferThread::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (count_ == 0) return -1;
    changed_.wait(lock, [this] { return done_ > 0; });
    const long result = pieces_[first_].result;
    first_ = (first_ + 1) % MAX_QUEUED;
    --count_;
    --done_;
    changed_.notify_all();
    return result;
}

bool TransferThread::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return done_ == count_; });
    return !(results_ == Results::dropped && ended_ < 0);
}

void TransferThread::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Only the transfer under way is let end.
        count_ = done_ + (busy_ ? 1 : 0);
    }
    changed_.notify_all();
    thread_.join();
    transfer_ = nullptr;
}

}  // namespace plat
