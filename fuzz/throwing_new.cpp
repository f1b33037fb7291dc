// The global operator new and delete of the fuzz targets, every form of
// them (the sanitizers' runtime defines them all as one unit): allocations
// come from malloc, which the sanitizers watch, and an armed count makes
// one throw (throwing_new.h). The nothrow forms give null in its place.
// With QM_FUZZ_NEW_TRACE set, the stack of the allocation made to fail is
// printed.
#include <cstdlib>
#include <new>

#include <sanitizer/common_interface_defs.h>

#include "throwing_new.h"

namespace {

using fuzzcheck::ThrowingNew;

// True when this request is the one to fail.
bool fails() {
    if (!ThrowingNew::armed.load(std::memory_order_relaxed) || ThrowingNew::paused > 0) return false;
    ++ThrowingNew::requests;
    if (ThrowingNew::fail_in.load() <= 0 || --ThrowingNew::fail_in != 0) return false;
    ThrowingNew::thrown = true;
    if (std::getenv("QM_FUZZ_NEW_TRACE")) __sanitizer_print_stack_trace();
    return true;
}

void* allocate(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* allocate_aligned(std::size_t n, std::align_val_t a) {
    const auto align = static_cast<std::size_t>(a);
    void* p = std::aligned_alloc(align, (n + align - 1) / align * align);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t n) {
    if (fails()) throw std::bad_alloc();
    return allocate(n);
}
void* operator new[](std::size_t n) {
    if (fails()) throw std::bad_alloc();
    return allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (fails()) return nullptr;
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    if (fails()) return nullptr;
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    if (fails()) throw std::bad_alloc();
    return allocate_aligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    if (fails()) throw std::bad_alloc();
    return allocate_aligned(n, a);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    if (fails()) return nullptr;
    try {
        return allocate_aligned(n, a);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    if (fails()) return nullptr;
    try {
        return allocate_aligned(n, a);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
