// Heap buffers that report a failed allocation instead of throwing, with a
// seam that lets tests make the n-th request fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace plat {

struct AllocFaults {
    // When positive, counts down with every request; the request that
    // brings it to zero fails.
    static inline long fail_in = 0;
    static inline long requests = 0;
};

class Buffer {
public:
    Buffer() = default;
    explicit Buffer(std::size_t n) { obtain(n); }

    bool obtain(std::size_t n) {
        release();
        ++AllocFaults::requests;
        if (AllocFaults::fail_in > 0 && --AllocFaults::fail_in == 0) return false;
        data_.reset(new (std::nothrow) std::uint8_t[n]);
        if (!data_) return false;
        size_ = n;
        return true;
    }
    void release() {
        data_.reset();
        size_ = 0;
    }
    explicit operator bool() const { return data_ != nullptr; }
    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::uint8_t& operator[](std::size_t i) { return data_[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

}  // namespace plat
