// The loops that widen whole buffers of a text, one per instruction set.
// widen_text runs the one picked at start from the processor's features;
// tests and benchmarks pin each in turn.
#pragma once

#include <cstdint>
#include <string_view>

namespace qmwide {

enum class WidenKernel : std::uint8_t {
    scalar,  // plain C++: built and run on every processor
    sse4,    // x86-64 with SSE4.1: 16 bytes at a time
    avx2,    // x86-64 with AVX2: 32 bytes at a time
    avx512,  // x86-64 with AVX-512 BW, VBMI and VBMI2: 64 bytes at a time
    neon,    // aarch64: 16 bytes at a time
    // AVX2 for processors that split each 256-bit operation in two: blocks
    // that give two for few bytes take a way with fewer vector operations.
    avx2_sparse,
};

inline constexpr WidenKernel WIDEN_KERNELS[] = {WidenKernel::scalar, WidenKernel::sse4, WidenKernel::avx2,
                                                WidenKernel::avx512, WidenKernel::neon, WidenKernel::avx2_sparse};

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

const char* widen_kernel_name(WidenKernel kernel);
// The kernel of that name ("scalar", "sse4", ...); false for any other name.
bool widen_kernel_by_name(std::string_view name, WidenKernel& kernel);

// Whether this build has the kernel and this processor runs it.
bool widen_kernel_available(WidenKernel kernel);
// The kernel's loop, or nullptr when it is not available.
WidenKernelFn widen_kernel_fn(WidenKernel kernel);

// The fastest available kernel: the widest registers this processor has,
// and of the AVX2 kernels the one for how it runs 256-bit operations.
WidenKernel best_widen_kernel();

// The kernel widen_text takes from now on, for the whole program; false,
// and no change, when it is not available.
bool set_widen_kernel(WidenKernel kernel);
WidenKernel widen_kernel();
WidenKernelFn chosen_widen_kernel_fn();

}  // namespace qmwide
