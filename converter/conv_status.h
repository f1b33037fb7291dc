// Status word of every conversion step. Callers test only bit 15.
#pragma once

#include <cstdint>

using ConvStatus = std::uint16_t;

constexpr ConvStatus CONV_OK = 0x0400;
constexpr ConvStatus CONV_FAILED = 0x8000;

inline bool conv_failed(ConvStatus s) { return (s & 0x8000U) != 0; }
