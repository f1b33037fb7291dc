// The version header every data file of the converter begins with, and
// the check that lets only a version 2.01 file be converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "context.h"
#include "header_layout.h"
#include "conv_status.h"

namespace qmconv {


// True when the 51 bytes are `signature` (letters in any case) and a NUL.
bool header_matches(const std::uint8_t* header, const char* signature);

// CONV_OK when the named file begins with the version 2.01 header; otherwise
// prints why not (ending in MSG_ABORT) and returns CONV_FAILED.
// When `disk_name` is given it receives the name as spelled on disk, so a
// step opens the same entry without looking it up again.
ConvStatus check_version_header(ConvContext& ctx, const std::string& name, std::string* disk_name = nullptr);

}  // namespace qmconv
