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

// Success when the stream, at the start of its file, begins with the
// version 2.01 header, and then stands right after it; otherwise why not,
// naming the file `name`. The stream is the one the conversion goes on to
// read, so that the file checked is the file converted.
Outcome check_version_header(plat::InStream& in, const std::string& name);

}  // namespace qmconv
