// A second thread that writes whole buffers in order while the caller fills
// the next one, so that the copy into the system's cache and the start of
// each writeback overlap with the caller's work instead of following it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace plat {

class WriteBehind {
public:
    // Writes n bytes; false when they were not all written.
    using Write = std::function<bool(const std::uint8_t*, std::size_t)>;

    WriteBehind() = default;
    ~WriteBehind() { stop(); }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Starts the thread, which from then on makes every call of `write`;
    // false, and no thread, when none can be made.
    bool start(Write write);
    bool running() const { return thread_.joinable(); }

    // Waits until the buffer handed before is written, then hands over n
    // bytes at p: they stay the caller's to keep unchanged until the next
    // hand() or wait() returns. False once any write has failed: nothing
    // handed after a failure is written.
    bool hand(const std::uint8_t* p, std::size_t n);
    // Waits until everything handed is written; false if any write failed.
    bool wait();
    // Lets the write under way end, then ends the thread. What stop()
    // leaves unwritten is the caller's to discard.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool pending_ = false;   // data_ is handed and not yet written
    bool failed_ = false;    // a write failed; sticks
    bool stopping_ = false;  // the thread is to end
    Write write_;
    std::thread thread_;
};

}  // namespace plat
