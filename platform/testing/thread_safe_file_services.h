// File services that let a second thread write: every call passes on to
// another implementation under one lock, and concurrent_transfers() says yes.
// Over the fault-injecting or in-memory services, which are made for one
// thread, it runs the programs as they run on a real system, with their
// writes on a thread of their own.
#pragma once

#include <map>
#include <mutex>
#include <thread>

#include "platform/forwarding_file_services.h"

namespace plat {

// Lets several threads share one implementation by running the calls one at a time. Each
// forwarding override wraps its base-class call in a lambda and gives it to locked(), which takes
// mutex_, makes the call, and files the error the base then reports under the calling thread's id.
// last_error() reads that entry back under the same mutex, so a call another thread makes in
// between does not replace it. Only calls made through this object are serialised: one made
// directly on the wrapped services takes no lock.
class ThreadSafeFileServices final : public ForwardingFileServices {
public:
    explicit ThreadSafeFileServices(FileServices& inner) : ForwardingFileServices(inner) {}

    // A constant that touches no shared state, so it needs no lock.
    bool concurrent_transfers() const override { return true; }

    int open_read(const std::string& path, FileInfo& info) override {
        // The qualified name matters: a plain open_read() would dispatch back to this override and
        // recurse without end, as the recursive mutex would not stop it. Capturing by reference is
        // sound because locked() runs the lambda before it returns, so `info` is also filled under
        // the lock.
        return locked([&] { return ForwardingFileServices::open_read(path, info); });
    }
    int create_work(const std::string& path) override {
        return locked([&] { return ForwardingFileServices::create_work(path); });
    }
    int create_unnamed_work(const std::string& path) override {
        return locked([&] { return ForwardingFileServices::create_unnamed_work(path); });
    }
    // The mutex is held for the whole transfer, so a read and another thread's write take turns
    // and never overlap.
    long read(int h, void* buf, std::size_t n) override {
        return locked([&] { return ForwardingFileServices::read(h, buf, n); });
    }
    long write(int h, const void* buf, std::size_t n) override {
        return locked([&] { return ForwardingFileServices::write(h, buf, n); });
    }
    // The lock covers one call, not a sequence: between a seek and the read or write after it,
    // another thread using the same handle can get in. Threads that share a handle must order such
    // pairs themselves.
    bool seek_set(int h, std::uint64_t offset) override {
        return locked([&] { return ForwardingFileServices::seek_set(h, offset); });
    }
    bool seek_cur(int h, std::int64_t offset) override {
        return locked([&] { return ForwardingFileServices::seek_cur(h, offset); });
    }
    bool next_data(int h, std::uint64_t offset, std::uint64_t& data_at) override {
        return locked([&] { return ForwardingFileServices::next_data(h, offset, data_at); });
    }
    bool stat_open(int h, FileInfo& info) override {
        return locked([&] { return ForwardingFileServices::stat_open(h, info); });
    }
    bool read_attributes(int h, FileAttributes& attrs) override {
        return locked([&] { return ForwardingFileServices::read_attributes(h, attrs); });
    }
    bool write_attributes(int h, const FileAttributes& attrs) override {
        return locked([&] { return ForwardingFileServices::write_attributes(h, attrs); });
    }
    bool set_times(int h, const FileTimes& times) override {
        return locked([&] { return ForwardingFileServices::set_times(h, times); });
    }
    bool sync(int h) override {
        return locked([&] { return ForwardingFileServices::sync(h); });
    }
    bool start_writeback(int h, std::uint64_t offset, std::uint64_t length) override {
        return locked([&] { return ForwardingFileServices::start_writeback(h, offset, length); });
    }
    bool close(int h) override {
        return locked([&] { return ForwardingFileServices::close(h); });
    }
    bool remove(const std::string& path) override {
        return locked([&] { return ForwardingFileServices::remove(path); });
    }
    bool rename(const std::string& from, const std::string& to) override {
        return locked([&] { return ForwardingFileServices::rename(from, to); });
    }
    bool exchange(const std::string& a, const std::string& b) override {
        return locked([&] { return ForwardingFileServices::exchange(a, b); });
    }
    bool hard_link(const std::string& from, const std::string& to) override {
        return locked([&] { return ForwardingFileServices::hard_link(from, to); });
    }
    bool rename_noreplace(const std::string& from, const std::string& to) override {
        return locked([&] { return ForwardingFileServices::rename_noreplace(from, to); });
    }
    // The answer can be out of date once the lock is released, since another thread may rename or
    // remove the path before the next call.
    bool stat(const std::string& path, FileInfo& info) override {
        return locked([&] { return ForwardingFileServices::stat(path, info); });
    }
    bool may_write(const std::string& path) override {
        return locked([&] { return ForwardingFileServices::may_write(path); });
    }
    std::uint32_t effective_user() override {
        return locked([&] { return ForwardingFileServices::effective_user(); });
    }
    bool sync_dir(const std::string& dir) override {
        return locked([&] { return ForwardingFileServices::sync_dir(dir); });
    }
    Resolve resolve(const std::string& dir, const std::string& name, std::string& found) override {
        return locked([&] { return ForwardingFileServices::resolve(dir, name, found); });
    }
    // The lock handed out here is separate from mutex_, which is released on return, so holding it
    // does not stop other threads' calls through this object.
    int lock_dir(const std::string& dir) override {
        return locked([&] { return ForwardingFileServices::lock_dir(dir); });
    }
    bool unlock_dir(int lock) override {
        return locked([&] { return ForwardingFileServices::unlock_dir(lock); });
    }
    // The directory's calls come back through this object and its lock.
    std::unique_ptr<FileServices> open_directory(const std::string& dir) override {
        return locked([&] { return ForwardingFileServices::open_directory(dir); });
    }
    // The error of this thread's last failing call, as errno is kept.
    int last_error() const override {
        const std::lock_guard<std::recursive_mutex> hold(mutex_);
        const auto it = errors_.find(std::this_thread::get_id());
        // Gives 0 for a thread that has made no forwarded call yet; find() looks without adding an
        // entry.
        return it == errors_.end() ? 0 : it->second;
    }

private:
    // Keeps the result in a local so that the error can be copied after the call but before the
    // mutex is released. `call` must return a value, which may be move-only, as open_directory()'s
    // is. The error is copied after successes too, so it is meaningful only straight after a
    // failure. If the call throws, the guard still unlocks and the thread's entry stays as it was.
    template <typename Call>
    auto locked(Call call) -> decltype(call()) {
        const std::lock_guard<std::recursive_mutex> hold(mutex_);
        auto result = call();
        errors_[std::this_thread::get_id()] = ForwardingFileServices::last_error();
        return result;
    }

    // Recursive: a directory view calls back into this object.
    mutable std::recursive_mutex mutex_;
    // Guarded by mutex_; holds one entry per thread id, overwritten by that thread's next call and
    // never erased.
    std::map<std::thread::id, int> errors_;
};

}  // namespace plat
