// Standard input and output as two handles of file services, so that the
// byte streams (byte_stream.h) read and write them as they do files: what
// a program used in a pipe needs. The messages of such a run go to
// standard error (console.h).
#pragma once

#include <cstddef>

#include "platform/file_services.h"

namespace plat {

inline constexpr int STANDARD_INPUT = 0;
inline constexpr int STANDARD_OUTPUT = 1;

// The process's standard streams: read() of STANDARD_INPUT (0 at its end,
// a closed pipe included), write() of STANDARD_OUTPUT, and close(), which
// leaves them open. Every other call fails with ENOSYS.
FileServices& standard_stream_files();

// The system's side (posix/, win32/): standard input read and standard
// output written as bytes, unchanged, as FileServices::read and write
// count; `error` gets the error number of a failure.
long read_standard_input(void* buf, std::size_t n, int& error);
long write_standard_output(const void* buf, std::size_t n, int& error);

}  // namespace plat
