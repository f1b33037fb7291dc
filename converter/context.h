// What every conversion step works with: the file services, the console,
// and the lock on the directory of the work files.
#pragma once

#include <cstddef>

#include "platform/byte_stream.h"
#include "platform/console.h"
#include "platform/dir_lock.h"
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
    // Held from before the first work file is created until the commit or
    // the clean-up is done, so that runs sharing the work-file names in one
    // directory take turns.
    plat::DirLock lock;
};

// The work files lie in the current directory.
inline constexpr const char* WORK_DIR = ".";

}  // namespace qmconv
