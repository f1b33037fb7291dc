// The least a widening kernel must do before it writes a byte: tell each
// block's lead bytes, which bytes trail them and which of the rest widen.
// Benchmarked beside the kernels, it shows how much of a kernel's time in
// memory finding the two-byte characters alone takes on this processor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

// Whether this build has the AVX2 scan and this processor runs it.
bool scan_floor_available();

// The bytes of [in, in + n) that widen (printable ASCII and half-width
// kana outside a trail), 64 at a time and the rest one by one, counted so
// that the work cannot be left out. CRs, LFs and stops are not told apart.
std::uint64_t scan_floor(const std::uint8_t* in, std::size_t n);

}  // namespace bench
