// The file services of the system the tools were built for: Win32 here,
// posix/ elsewhere (the build picks the folder).
#pragma once

#include "platform/win32/win32_file_services.h"
#include "system_names.h"

namespace plat {

using NativeFileServices = Win32FileServices;
inline FileServices& native_file_services() { return win32_file_services(); }

}  // namespace plat
