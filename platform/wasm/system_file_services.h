// The file services in a page: its folder, held in memory, which the page
// fills with copies of the files the user chose and reads the results back
// from. The seam's in-memory implementation serves: it behaves as the POSIX
// one does on every call the tools make, and a browser has no file system
// of its own to put under the POSIX calls.
#pragma once

#include "platform/testing/memory_file_services.h"
#include "system_names.h"

namespace plat {

// The page's folder (entry.cpp). The page's build has no tests, so no
// NativeFileServices over a scratch directory either.
FileServices& native_file_services();

}  // namespace plat
