// The version header every data file of the converter begins with, and
// the check that lets only a version 2.01 file be converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "context.h"
#include "failure.h"
#include "header_layout.h"

namespace qmconv {

// True when the 51 bytes are `signature` (letters in any case) and a NUL.
bool header_matches(const std::uint8_t* header, const char* signature);

// Success when the file `disk_name` begins with the version 2.01 header;
// otherwise why not, naming the file `name`.
Outcome check_version_header(ConvContext& ctx, const std::string& disk_name, const std::string& name);

}  // namespace qmconv
