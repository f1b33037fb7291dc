// The file services of the system the tools were built for: POSIX here,
// win32/ on Windows (the build picks the folder).
#pragma once

#include "platform/posix/posix_file_services.h"
#include "system_names.h"

namespace plat {

using NativeFileServices = PosixFileServices;
inline FileServices& native_file_services() { return posix_file_services(); }

}  // namespace plat
