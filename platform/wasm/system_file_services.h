// The file services in a page: the folder its front end puts in place
// (web/page_entry.cpp), which the page fills with the files the user
// chose and reads the results back from. A browser has no file system of
// its own to put under the POSIX calls.
#pragma once

#include "platform/file_services.h"
#include "system_names.h"

namespace plat {

// The folder a program run works in: the one last put in place, which
// must be before any run. The page's build has no tests, so no
// NativeFileServices over a scratch directory either.
FileServices& native_file_services();
void set_native_file_services(FileServices& folder);

}  // namespace plat
