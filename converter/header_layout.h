// The version header every data file of the converter begins with: a
// signature of 50 characters and a NUL.
#pragma once

#include <cstddef>

namespace qmconv {

inline constexpr std::size_t HEADER_SIZE = 51;
inline constexpr char SIGNATURE_V300[] = "Orvalis Paperwork Desk QUILMERA Version 3.00      ";
inline constexpr char SIGNATURE_V201[] = "Orvalis Paperwork Desk QUILMERA Version 2.01      ";
static_assert(sizeof SIGNATURE_V300 == HEADER_SIZE && sizeof SIGNATURE_V201 == HEADER_SIZE);

}  // namespace qmconv
