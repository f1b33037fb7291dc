// Status word of every conversion step. Callers test only bit 15.
#pragma once

#include <cstdint>

namespace qmconv {

enum [[nodiscard]] ConvStatus : std::uint16_t {
    CONV_OK = 0x0400,
    CONV_FAILED = 0x8000,
};

inline bool conv_failed(ConvStatus s) { return (static_cast<std::uint16_t>(s) & 0x8000U) != 0; }

}  // namespace qmconv
