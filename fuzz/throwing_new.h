// A counting operator new for the fuzz targets (throwing_new.cpp replaces
// the global one): while armed it counts every allocation made by new, on
// any thread, and the one that brings `fail_in` to zero throws
// std::bad_alloc, as a heap that runs out does. Disarmed, it only
// allocates, so that the fuzzer's own work is not counted.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "platform/forwarding_file_services.h"

namespace fuzzcheck {

struct ThrowingNew {
    static inline std::atomic<bool> armed{false};
    static inline std::atomic<long> requests{0};
    // When positive, counts down with every request while armed.
    static inline std::atomic<long> fail_in{0};
    static inline std::atomic<bool> thrown{false};
    // Above zero while this thread is inside the test doubles, whose own
    // bookkeeping is not the code under test.
    static inline thread_local int paused = 0;
};

// Arms the counting for one scope: `fail_in` 0 only counts.
class ArmedNew {
public:
    explicit ArmedNew(long fail_in) {
        ThrowingNew::requests = 0;
        ThrowingNew::thrown = false;
        ThrowingNew::fail_in = fail_in;
        ThrowingNew::armed = true;
    }
    ~ArmedNew() {
        ThrowingNew::armed = false;
        ThrowingNew::fail_in = 0;
    }
    ArmedNew(const ArmedNew&) = delete;
    ArmedNew& operator=(const ArmedNew&) = delete;
};

// Passes every call on with the counting paused: the disk in memory and
// the doubles around it allocate for their own records, and a throw there
// would leave them inconsistent, which no real system does.
class UncountedFileServices : public plat::ForwardingFileServices {
public:
    explicit UncountedFileServices(plat::FileServices& inner) : ForwardingFileServices(inner) {}

    bool concurrent_transfers() const override { return inner().concurrent_transfers(); }
    int open_read(const std::string& path, plat::FileInfo& info) override {
        return paused([&] { return ForwardingFileServices::open_read(path, info); });
    }
    int create_work(const std::string& path) override {
        return paused([&] { return ForwardingFileServices::create_work(path); });
    }
    int create_unnamed_work(const std::string& path) override {
        return paused([&] { return ForwardingFileServices::create_unnamed_work(path); });
    }
    long read(int h, void* buf, std::size_t n) override {
        return paused([&] { return ForwardingFileServices::read(h, buf, n); });
    }
    long write(int h, const void* buf, std::size_t n) override {
        return paused([&] { return ForwardingFileServices::write(h, buf, n); });
    }
    bool seek_set(int h, std::uint64_t offset) override {
        return paused([&] { return ForwardingFileServices::seek_set(h, offset); });
    }
    bool seek_cur(int h, std::int64_t offset) override {
        return paused([&] { return ForwardingFileServices::seek_cur(h, offset); });
    }
    bool next_data(int h, std::uint64_t offset, std::uint64_t& data_at) override {
        return paused([&] { return ForwardingFileServices::next_data(h, offset, data_at); });
    }
    bool stat_open(int h, plat::FileInfo& info) override {
        return paused([&] { return ForwardingFileServices::stat_open(h, info); });
    }
    bool read_attributes(int h, plat::FileAttributes& attrs) override {
        return paused([&] { return ForwardingFileServices::read_attributes(h, attrs); });
    }
    bool write_attributes(int h, const plat::FileAttributes& attrs) override {
        return paused([&] { return ForwardingFileServices::write_attributes(h, attrs); });
    }
    bool set_times(int h, const plat::FileTimes& times) override {
        return paused([&] { return ForwardingFileServices::set_times(h, times); });
    }
    bool sync(int h) override {
        return paused([&] { return ForwardingFileServices::sync(h); });
    }
    bool start_writeback(int h, std::uint64_t offset, std::uint64_t length) override {
        return paused([&] { return ForwardingFileServices::start_writeback(h, offset, length); });
    }
    bool close(int h) override {
        return paused([&] { return ForwardingFileServices::close(h); });
    }
    bool remove(const std::string& path) override {
        return paused([&] { return ForwardingFileServices::remove(path); });
    }
    bool rename(const std::string& from, const std::string& to) override {
        return paused([&] { return ForwardingFileServices::rename(from, to); });
    }
    bool rename_noreplace(const std::string& from, const std::string& to) override {
        return paused([&] { return ForwardingFileServices::rename_noreplace(from, to); });
    }
    bool exchange(const std::string& a, const std::string& b) override {
        return paused([&] { return ForwardingFileServices::exchange(a, b); });
    }
    bool hard_link(const std::string& from, const std::string& to) override {
        return paused([&] { return ForwardingFileServices::hard_link(from, to); });
    }
    bool stat(const std::string& path, plat::FileInfo& info) override {
        return paused([&] { return ForwardingFileServices::stat(path, info); });
    }
    bool may_write(const std::string& path) override {
        return paused([&] { return ForwardingFileServices::may_write(path); });
    }
    std::uint32_t effective_user() override {
        return paused([&] { return ForwardingFileServices::effective_user(); });
    }
    bool sync_dir(const std::string& dir) override {
        return paused([&] { return ForwardingFileServices::sync_dir(dir); });
    }
    plat::Resolve resolve(const std::string& dir, const std::string& name, std::string& found) override {
        return paused([&] { return ForwardingFileServices::resolve(dir, name, found); });
    }
    int lock_dir(const std::string& dir) override {
        return paused([&] { return ForwardingFileServices::lock_dir(dir); });
    }
    bool unlock_dir(int lock) override {
        return paused([&] { return ForwardingFileServices::unlock_dir(lock); });
    }
    // The view of a directory is a double too (joining its names
    // allocates, where a real directory's calls do not): its calls are not
    // counted either.
    std::unique_ptr<plat::FileServices> open_directory(const std::string& dir) override;

private:
    template <typename Call>
    static auto paused(Call call) -> decltype(call()) {
        struct Pause {
            Pause() { ++ThrowingNew::paused; }
            ~Pause() { --ThrowingNew::paused; }
        } pause;
        return call();
    }
};

namespace detail {
struct HeldView {
    std::unique_ptr<plat::FileServices> view;
};
}  // namespace detail

// UncountedFileServices over a directory's view, which it owns.
class UncountedView final : private detail::HeldView, public UncountedFileServices {
public:
    explicit UncountedView(std::unique_ptr<plat::FileServices> v)
        : detail::HeldView{std::move(v)}, UncountedFileServices(*view) {}
};

inline std::unique_ptr<plat::FileServices> UncountedFileServices::open_directory(const std::string& dir) {
    return paused([&]() -> std::unique_ptr<plat::FileServices> {
        std::unique_ptr<plat::FileServices> view = ForwardingFileServices::open_directory(dir);
        if (!view) return nullptr;
        return std::make_unique<UncountedView>(std::move(view));
    });
}

}  // namespace fuzzcheck
