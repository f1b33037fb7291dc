// Standard input and output as two handles of file services, so that the
// byte streams (byte_stream.h) read and write them as they do files: what
// a program used in a pipe needs. The messages of such a run go to
// standard error (console.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_services.h"

namespace plat {

inline constexpr int STANDARD_INPUT = 0;
inline constexpr int STANDARD_OUTPUT = 1;

// The process's standard streams: read() of STANDARD_INPUT (0 at its end,
// a closed pipe included), write() of STANDARD_OUTPUT, and close(), which
// leaves them open. Beside them, one file opened by name as cat opens it,
// for a run that only reads it: open_read() follows a symbolic link and
// waits for a FIFO's writer (unlike the file services of the directories
// the tools replace files in), refuses a directory, and gives a handle that
// read(), seek_set() and close() take. Every other call fails with ENOSYS.
FileServices& standard_stream_files();

// The system's side (posix/, win32/): standard input read and standard
// output written as bytes, unchanged, as FileServices::read and write
// count; `error` gets the error number of a failure.
long read_standard_input(void* buf, std::size_t n, int& error);
long write_standard_output(const void* buf, std::size_t n, int& error);
// A named file opened as cat opens it: a descriptor, or -1 (ENOSYS where
// the system has no such thing); `regular` says whether it is a regular
// file (one that can be read again from its start).
int open_named_input(const std::string& name, bool& regular, int& error);
long read_named_input(int fd, void* buf, std::size_t n, int& error);
bool seek_named_input(int fd, std::uint64_t offset, int& error);
void close_named_input(int fd);

}  // namespace plat
