// Conversion of an environment file (CFG) from version 2.01 to 3.00.
#pragma once

#include <cstdint>
#include <string>

#include "context.h"
#include "failure.h"

namespace qmconv {

// The code a version 2.01 code becomes; 0 for one that has no new number.
std::uint16_t remap_cfg_code(std::uint16_t code);

// Converts the named file in place through "QMCV_CFG.$$$".
Outcome convert_cfg(ConvContext& ctx, const std::string& name);

}  // namespace qmconv
