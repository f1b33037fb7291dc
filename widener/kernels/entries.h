// Each kernel file's one entry point, for the dispatch. Only the kernels of
// the target's architecture are built.
#pragma once

#include "kernel.h"

namespace qmwide::kernels {

WidenStep widen_scalar(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead);
#if defined(__x86_64__) || defined(_M_X64)
WidenStep widen_sse4(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead);
WidenStep widen_avx2(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead);
WidenStep widen_avx2_sparse(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead);
WidenStep widen_avx512(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead);
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
WidenStep widen_neon(const std::uint8_t* in, const std::uint8_t* end, std::uint8_t* out, bool after_lead);
#endif

}  // namespace qmwide::kernels
