// Picks the widening kernel once, from the processor's features, and lets
// tests and benchmarks pin another for the whole program.
#include <cstring>

#include "entries.h"
#include "kernel.h"

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define QM_KERNELS_X86 1
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
#define QM_KERNELS_ARM64 1
#endif

namespace qmwide {

namespace {

#if defined(QM_KERNELS_X86)
// __builtin_cpu_supports also checks that the system saves the registers.
bool x86_has(WidenKernel kernel) {
    __builtin_cpu_init();
    switch (kernel) {
    case WidenKernel::sse4:
        return __builtin_cpu_supports("sse4.1");
    case WidenKernel::avx2:
    case WidenKernel::avx2_sparse:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
    case WidenKernel::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
               __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
    default:
        return false;
    }
}

// Zen 1 (and Zen+, which libgcc counts with it) runs each 256-bit operation
// as two 128-bit ones.
bool x86_splits_256_bit_operations() {
    __builtin_cpu_init();
    return __builtin_cpu_is("znver1");
}
#endif

struct Chosen {
    WidenKernel kernel;
    WidenKernelFn fn;
};

Chosen& chosen() {
    static Chosen c{best_widen_kernel(), widen_kernel_fn(best_widen_kernel())};
    return c;
}

}  // namespace

const char* widen_kernel_name(WidenKernel kernel) {
    switch (kernel) {
    case WidenKernel::scalar:
        return "scalar";
    case WidenKernel::sse4:
        return "sse4";
    case WidenKernel::avx2:
        return "avx2";
    case WidenKernel::avx512:
        return "avx512";
    case WidenKernel::neon:
        return "neon";
    case WidenKernel::avx2_sparse:
        return "avx2_sparse";
    }
    return "?";
}

bool widen_kernel_by_name(std::string_view name, WidenKernel& kernel) {
    for (WidenKernel k : WIDEN_KERNELS) {
        if (name == widen_kernel_name(k)) {
            kernel = k;
            return true;
        }
    }
    return false;
}

WidenKernelFn widen_kernel_fn(WidenKernel kernel) {
    switch (kernel) {
    case WidenKernel::scalar:
        return kernels::widen_scalar;
#if defined(QM_KERNELS_X86)
    case WidenKernel::sse4:
        return x86_has(kernel) ? kernels::widen_sse4 : nullptr;
    case WidenKernel::avx2:
        return x86_has(kernel) ? kernels::widen_avx2 : nullptr;
    case WidenKernel::avx2_sparse:
        return x86_has(kernel) ? kernels::widen_avx2_sparse : nullptr;
    case WidenKernel::avx512:
        return x86_has(kernel) ? kernels::widen_avx512 : nullptr;
#endif
#if defined(QM_KERNELS_ARM64)
    case WidenKernel::neon:
        return kernels::widen_neon;  // Advanced SIMD is part of every aarch64 processor
#endif
    default:
        return nullptr;
    }
}

bool widen_kernel_available(WidenKernel kernel) { return widen_kernel_fn(kernel) != nullptr; }

WidenKernel best_widen_kernel() {
    for (WidenKernel k : {WidenKernel::avx512, WidenKernel::avx2, WidenKernel::sse4, WidenKernel::neon}) {
        if (!widen_kernel_available(k)) continue;
#if defined(QM_KERNELS_X86)
        if (k == WidenKernel::avx2 && x86_splits_256_bit_operations()) return WidenKernel::avx2_sparse;
#endif
        return k;
    }
    return WidenKernel::scalar;
}

bool set_widen_kernel(WidenKernel kernel) {
    const WidenKernelFn fn = widen_kernel_fn(kernel);
    if (fn == nullptr) return false;
    chosen() = Chosen{kernel, fn};
    return true;
}

WidenKernel widen_kernel() { return chosen().kernel; }

WidenKernelFn chosen_widen_kernel_fn() { return chosen().fn; }

}  // namespace qmwide
