// What every conversion step works with: the file services, the console,
// and the lock on the directory of the work files.
#pragma once

#include <cstddef>

#include "platform/byte_stream.h"
#include "platform/console.h"
#include "platform/dir_lock.h"
#include "platform/file_services.h"

struct ConvContext {
    ConvContext(plat::FileServices& files, plat::Console& console) : fs(files), con(console) {}

    plat::FileServices& fs;
    plat::Console& con;
    std::size_t buffer_size = plat::DEFAULT_STREAM_BUFFER;
    // Held from before the first work file is created until the commit or
    // the clean-up is done, so that runs sharing the work-file names in one
    // directory take turns.
    plat::DirLock lock;
};

// The work files lie in the current directory.
inline constexpr const char* WORK_DIR = ".";
