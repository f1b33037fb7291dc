// Heap buffers that report a failed allocation instead of throwing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace plat {

// Where every buffer's bytes come from: new[] that returns null instead of
// throwing. The programs link the plain heap (platform/heap.cpp); the tests
// link one that can make the n-th request fail (platform/testing/alloc_faults.h).
std::uint8_t* allocate_bytes(std::size_t n) noexcept;

class Buffer {
public:
    Buffer() = default;
    explicit Buffer(std::size_t n) { obtain(n); }

    bool obtain(std::size_t n) {
        release();
        data_.reset(allocate_bytes(n));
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
