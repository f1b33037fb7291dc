// What every conversion step works with: the file services and the size of
// its stream buffers; and the console, which only the front end prints to.
#pragma once

#include <cstddef>

#include "platform/byte_stream.h"
#include "platform/console.h"
#include "platform/file_services.h"

namespace qmconv {

// Stream buffers of the converter: large enough that a whole index set
// moves in few transfers, small enough to keep a run in a few MiB.
inline constexpr std::size_t CONV_STREAM_BUFFER = 256 * 1024;

struct ConvContext {
    ConvContext(plat::FileServices& files, plat::Console& console) : fs(files), con(console) {}

    plat::FileServices& fs;
    plat::Console& con;
    std::size_t buffer_size = CONV_STREAM_BUFFER;
    // -n: every step but the replacement; the work files are removed and
    // an interrupted set's recovery only looked at.
    bool dry_run = false;
    // -b: each source replaced is kept as its name and a tilde.
    bool backup = false;
};

// The work files lie in the current directory.
inline constexpr const char* WORK_DIR = ".";

}  // namespace qmconv
