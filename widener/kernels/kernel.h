// The loops that widen whole buffers of a text, one per instruction set.
// widen_text runs the one picked at start from the processor's features;
// tests and benchmarks pin each in turn.
//
// Every fact about a kernel is its row in WIDEN_KERNEL_ROWS below: the
// dispatch, the pin (QMWIDE_KERNEL for qmwide_pinned) and the tests read
// the rows, and cmake/widen_kernels.cmake reads the same lines to build
// each row's file with its features as compiler flags.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define QM_KERNELS_X86 1
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
#define QM_KERNELS_ARM64 1
#endif

namespace qmwide {

enum class WidenKernel : std::uint8_t {
    scalar,
    sse4,
    avx2,
    avx512,
    neon,
    avx2_sparse,
};

// Why a kernel returned.
enum class WidenScan : std::uint8_t {
    more,           // it consumed its whole input (or all but a lead byte's CRs)
    text_end,       // a Ctrl-Z: the text ends at `in`
    no_full_width,  // the byte at `in` has no full-width form
};

// Where a kernel stopped: the first input byte it did not consume, one past
// the last byte it wrote, and whether the next input byte is the trail
// byte of a lead byte already written.
struct WidenStep {
    const std::uint8_t* in;
    std::uint8_t* out;
    bool after_lead;
    WidenScan scan;
};

// Widens [in, end) into out, which has room for 2 * (end - in) bytes (no
// byte gives more than two): drops every CR, ends at a Ctrl-Z, puts a CR
// before every LF and passes a lead byte and its trail through. Every
// kernel gives the same bytes and stops at the same place.
using WidenKernelFn = WidenStep (*)(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out,
                                    bool after_lead);

namespace kernels {
// Each kernel file's one entry point (avx2.cpp has two). Only the kernels
// of the target's architecture are built.
WidenStep widen_scalar(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead);
#if defined(QM_KERNELS_X86)
WidenStep widen_sse4(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead);
WidenStep widen_avx2(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead);
WidenStep widen_avx2_sparse(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead);
WidenStep widen_avx512(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead);
#endif
#if defined(QM_KERNELS_ARM64)
WidenStep widen_neon(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead);
#endif
}  // namespace kernels

#if defined(QM_KERNELS_X86)
#define QM_X86_64(entry) kernels::entry
#else
#define QM_X86_64(entry) nullptr
#endif
#if defined(QM_KERNELS_ARM64)
#define QM_AARCH64(entry) kernels::entry
#else
#define QM_AARCH64(entry) nullptr
#endif

// Which processors a kernel is the one to take on, among those that run it.
enum class KernelSuits : std::uint8_t {
    any,
    whole_256,  // those that run a 256-bit operation whole
    split_256,  // those that run it as two 128-bit ones (Zen 1)
};

struct WidenKernelRow {
    WidenKernel kernel;
    const char* name;   // its name for QMWIDE_KERNEL and the benchmarks
    const char* arch;   // the targets it is built for: "any", "x86_64" or "aarch64"
    const char* file;   // its source file in widener/kernels/
    const char* needs;  // the processor features it runs on, comma-separated, as
                        // __builtin_cpu_supports and GCC's -m flags name them
    WidenKernelFn fn;   // nullptr where the target is not its `arch`
    KernelSuits suits;
};

// One row per kernel, in the order the dispatch prefers them: the first
// whose features this processor has and which suits it is taken.
// clang-format off
inline constexpr WidenKernelRow WIDEN_KERNEL_ROWS[] = {
    // x86-64 with AVX-512 BW, VBMI and VBMI2: 64 bytes at a time.
    {WidenKernel::avx512, "avx512", "x86_64", "avx512.cpp", "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,popcnt", QM_X86_64(widen_avx512), KernelSuits::any},
    // x86-64 with AVX2: 32 bytes at a time.
    {WidenKernel::avx2, "avx2", "x86_64", "avx2.cpp", "avx2,bmi,popcnt", QM_X86_64(widen_avx2), KernelSuits::whole_256},
    // AVX2 for processors that split each 256-bit operation in two: blocks
    // that give two for few bytes take a way with fewer vector operations.
    {WidenKernel::avx2_sparse, "avx2_sparse", "x86_64", "avx2.cpp", "avx2,bmi,popcnt", QM_X86_64(widen_avx2_sparse), KernelSuits::split_256},
    // x86-64 with SSE4.1: 16 bytes at a time.
    {WidenKernel::sse4, "sse4", "x86_64", "sse4.cpp", "sse4.1", QM_X86_64(widen_sse4), KernelSuits::any},
    // aarch64 (Advanced SIMD is part of every such processor): 16 bytes at a time.
    {WidenKernel::neon, "neon", "aarch64", "neon.cpp", "", QM_AARCH64(widen_neon), KernelSuits::any},
    // Plain C++: built and run on every processor.
    {WidenKernel::scalar, "scalar", "any", "scalar.cpp", "", kernels::widen_scalar, KernelSuits::any},
};
// clang-format on

inline constexpr std::size_t WIDEN_KERNEL_COUNT = std::size(WIDEN_KERNEL_ROWS);

// Every kernel, in the rows' order.
inline constexpr std::array<WidenKernel, WIDEN_KERNEL_COUNT> WIDEN_KERNELS = [] {
    std::array<WidenKernel, WIDEN_KERNEL_COUNT> all{};
    for (std::size_t i = 0; i < WIDEN_KERNEL_COUNT; ++i) all[i] = WIDEN_KERNEL_ROWS[i].kernel;
    return all;
}();

// The kernel's row; each kernel has exactly one (checked where the rows are
// read, in dispatch.cpp).
const WidenKernelRow& widen_kernel_row(WidenKernel kernel);

const char* widen_kernel_name(WidenKernel kernel);
// The kernel of that name ("scalar", "sse4", ...); false for any other name.
bool widen_kernel_by_name(std::string_view name, WidenKernel& kernel);

// Whether this build has the kernel and this processor runs it.
bool widen_kernel_available(WidenKernel kernel);
// The kernel's loop, or nullptr when it is not available.
WidenKernelFn widen_kernel_fn(WidenKernel kernel);

// The first available row that suits this processor.
WidenKernel best_widen_kernel();

// The kernel widen_text takes from now on, for the whole program; false,
// and no change, when it is not available.
bool set_widen_kernel(WidenKernel kernel);
WidenKernel widen_kernel();
WidenKernelFn chosen_widen_kernel_fn();

}  // namespace qmwide
