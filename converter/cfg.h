// Conversion of an environment file (CFG) from version 2.01 to 3.00.
#pragma once

#include <cstdint>
#include <string>

#include "context.h"
#include "conv_status.h"

namespace qmconv {

// Layout of the version 2.01 environment file after its header.
constexpr std::uint64_t CFG_V201_SIZE = 1494;
constexpr std::uint64_t CFG_V300_SIZE = 1498;
constexpr std::size_t CFG_CODE_COUNT = 79;

std::uint16_t remap_cfg_code(std::uint16_t code);

ConvStatus copy_cfg_bytes(ConvContext& ctx, plat::InStream& in, plat::OutStream& out, std::uint64_t count,
                          const std::string& name);
ConvStatus widen_cfg_record_a(ConvContext& ctx, plat::InStream& in, plat::OutStream& out, const std::string& name);
ConvStatus widen_cfg_record_b(ConvContext& ctx, plat::InStream& in, plat::OutStream& out, const std::string& name);

// Converts the named file in place through "QMCV_CFG.$$$".
ConvStatus convert_cfg(ConvContext& ctx, const std::string& name);

}  // namespace qmconv
