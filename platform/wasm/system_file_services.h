// The file services in a page: its folder (page_folder.h), which the page
// fills with the files the user chose, kept by the page's worker, and reads
// the results back from. A browser has no file system of its own to put
// under the POSIX calls.
#pragma once

#include "platform/file_services.h"
#include "system_names.h"

namespace plat {

// The page's folder (entry.cpp). The page's build has no tests, so no
// NativeFileServices over a scratch directory either.
FileServices& native_file_services();

}  // namespace plat
