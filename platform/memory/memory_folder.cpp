/*
 * Turns a file's kept state, or fixed values for a directory, into stat() answers, all on device
 * 1.
 */
#include "platform/memory/memory_folder.h"

namespace plat::memory_folder {

FileInfo directory_info() {
    FileInfo info;
    info.mode = TYPE_DIRECTORY | 0755;
    info.dev = 1;
    info.nlink = 2;
    info.is_directory = true;
    return info;
}

// `node.mode` must already carry the type's bits; mtime goes from ticks to nanoseconds, so 5
// becomes 5000.
FileInfo file_info(const MemoryNode& node, std::uint64_t size, std::uint64_t links) {
    FileInfo info;
    info.mode = node.mode;
    info.dev = 1;
    info.ino = node.ino;
    info.size = size;
    info.mtime_ns = node.mtime * TICK_NS;
    info.nlink = links;
    info.uid = node.uid;
    info.gid = node.gid;
    info.is_regular = true;
    return info;
}

}  // namespace plat::memory_folder
