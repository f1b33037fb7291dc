// The file services of the system the tools were built for.
#pragma once

#include "file_services.h"
#ifdef _WIN32
#include "win32_file_services.h"
#endif

namespace plat {

#ifdef _WIN32
using NativeFileServices = Win32FileServices;
inline FileServices& native_file_services() { return win32_file_services(); }
// Characters that lead out of the current directory in a name.
inline constexpr char DIRECTORY_SEPARATORS[] = "/\\:";
#else
using NativeFileServices = PosixFileServices;
inline FileServices& native_file_services() { return posix_file_services(); }
inline constexpr char DIRECTORY_SEPARATORS[] = "/";
#endif

}  // namespace plat
