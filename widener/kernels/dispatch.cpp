// Picks the widening kernel once, from the processor's features and the
// kernels' rows (kernel.h), and lets tests and benchmarks pin another for
// the whole program.
#include <string_view>

#include "kernel.h"

namespace qmwide {

namespace {

// Each kernel once in the rows, and each row's `fn` set exactly on the
// targets of its `arch`.
consteval bool rows_hold_each_kernel_once() {
    for (std::size_t i = 0; i < WIDEN_KERNEL_COUNT; ++i) {
        for (std::size_t j = i + 1; j < WIDEN_KERNEL_COUNT; ++j) {
            if (WIDEN_KERNEL_ROWS[i].kernel == WIDEN_KERNEL_ROWS[j].kernel) return false;
            if (std::string_view(WIDEN_KERNEL_ROWS[i].name) == WIDEN_KERNEL_ROWS[j].name) return false;
        }
        if (static_cast<std::size_t>(WIDEN_KERNEL_ROWS[i].kernel) >= WIDEN_KERNEL_COUNT) return false;
    }
    return true;
}
static_assert(rows_hold_each_kernel_once(), "a kernel has no row or more than one");

// The processor features a row may need, by the names __builtin_cpu_supports
// takes (it wants each as a literal, so they are spelled out here once).
#define QM_X86_FEATURES(X) \
    X("sse4.1")            \
    X("avx2")              \
    X("bmi")               \
    X("popcnt")            \
    X("pclmul")            \
    X("avx512f")           \
    X("avx512bw")          \
    X("avx512vbmi")        \
    X("avx512vbmi2")

#define QM_FEATURE_NAME(name) name,
constexpr std::string_view KNOWN_FEATURES[] = {QM_X86_FEATURES(QM_FEATURE_NAME)};
#undef QM_FEATURE_NAME

// Calls f with each comma-separated name of `needs`; false as soon as f does.
template <class F>
constexpr bool each_feature(std::string_view needs, F f) {
    while (!needs.empty()) {
        const std::size_t comma = needs.find(',');
        if (!f(needs.substr(0, comma))) return false;
        needs = comma == std::string_view::npos ? std::string_view{} : needs.substr(comma + 1);
    }
    return true;
}

consteval bool features_are_known() {
    for (const WidenKernelRow& row : WIDEN_KERNEL_ROWS) {
        const bool known = each_feature(row.needs, [](std::string_view f) {
            for (std::string_view k : KNOWN_FEATURES) {
                if (f == k) return true;
            }
            return false;
        });
        if (!known) return false;
    }
    return true;
}
static_assert(features_are_known(), "a row needs a processor feature the dispatch cannot test");

bool has_feature(std::string_view feature) {
#if defined(QM_KERNELS_X86)
    // __builtin_cpu_supports also checks that the system saves the registers.
    __builtin_cpu_init();
#define QM_HAS_FEATURE(name) \
    if (feature == name) return __builtin_cpu_supports(name);
    QM_X86_FEATURES(QM_HAS_FEATURE)
#undef QM_HAS_FEATURE
#endif
    (void)feature;
    return false;
}

// Zen 1 (and Zen+, which libgcc counts with it) runs each 256-bit operation
// as two 128-bit ones.
bool splits_256_bit_operations() {
#if defined(QM_KERNELS_X86)
    __builtin_cpu_init();
    return __builtin_cpu_is("znver1");
#else
    return false;
#endif
}

bool suits_this_processor(KernelSuits suits) {
    switch (suits) {
    case KernelSuits::any:
        return true;
    case KernelSuits::whole_256:
        return !splits_256_bit_operations();
    case KernelSuits::split_256:
        return splits_256_bit_operations();
    }
    return false;
}

// Kept as a pair so that the kernel reported and the loop run agree.
struct Chosen {
    WidenKernel kernel;
    WidenKernelFn fn;
};

// Filled on the first call, from whichever function makes it. fn is never null, since
// best_widen_kernel falls back on scalar.
Chosen& chosen() {
    static Chosen c{best_widen_kernel(), widen_kernel_fn(best_widen_kernel())};
    return c;
}

}  // namespace

const WidenKernelRow& widen_kernel_row(WidenKernel kernel) {
    for (const WidenKernelRow& row : WIDEN_KERNEL_ROWS) {
        if (row.kernel == kernel) return row;
    }
    // Unreachable: rows_hold_each_kernel_once.
    return WIDEN_KERNEL_ROWS[WIDEN_KERNEL_COUNT - 1];
}

const char* widen_kernel_name(WidenKernel kernel) { return widen_kernel_row(kernel).name; }

bool widen_kernel_by_name(std::string_view name, WidenKernel& kernel) {
    for (const WidenKernelRow& row : WIDEN_KERNEL_ROWS) {
        if (name == row.name) {
            kernel = row.kernel;
            return true;
        }
    }
    return false;
}

WidenKernelFn widen_kernel_fn(WidenKernel kernel) {
    const WidenKernelRow& row = widen_kernel_row(kernel);
    if (row.fn == nullptr || !each_feature(row.needs, has_feature)) return nullptr;
    return row.fn;
}

bool widen_kernel_available(WidenKernel kernel) { return widen_kernel_fn(kernel) != nullptr; }

WidenKernel best_widen_kernel() {
    for (const WidenKernelRow& row : WIDEN_KERNEL_ROWS) {
        if (suits_this_processor(row.suits) && widen_kernel_available(row.kernel)) return row.kernel;
    }
    return WidenKernel::scalar;
}

bool set_widen_kernel(WidenKernel kernel) {
    const WidenKernelFn fn = widen_kernel_fn(kernel);
    if (fn == nullptr) return false;
    // If this is the first use, chosen() makes its automatic pick before the assignment, so that
    // pick cannot replace the pinned kernel later.
    chosen() = Chosen{kernel, fn};
    return true;
}

WidenKernel widen_kernel() { return chosen().kernel; }

WidenKernelFn chosen_widen_kernel_fn() { return chosen().fn; }

}  // namespace qmwide
