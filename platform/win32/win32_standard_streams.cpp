// Standard input and output on Windows: the process's standard handles,
// read and written as bytes whatever they are (a file, a pipe, a console).
#include "platform/standard_streams.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>

namespace plat {

namespace {

constexpr DWORD CHUNK = 1U << 30;

int errno_of(DWORD error) {
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    default:
        return EIO;
    }
}

}  // namespace

long read_standard_input(void* buf, std::size_t n, int& error) {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) {
        error = EBADF;
        return -1;
    }
    DWORD got = 0;
    if (!::ReadFile(in, buf, static_cast<DWORD>(n < CHUNK ? n : CHUNK), &got, nullptr)) {
        // The writing end of a pipe closed: the end of the input.
        if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
        error = errno_of(::GetLastError());
        return -1;
    }
    return static_cast<long>(got);
}

long write_standard_output(const void* buf, std::size_t n, int& error) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        error = EBADF;
        return -1;
    }
    const auto* p = static_cast<const char*>(buf);
    std::size_t left = n;
    while (left > 0) {
        DWORD put = 0;
        if (!::WriteFile(out, p, static_cast<DWORD>(left < CHUNK ? left : CHUNK), &put, nullptr)) {
            error = errno_of(::GetLastError());
            return -1;
        }
        if (put == 0) {
            error = ENOSPC;
            return -1;
        }
        p += put;
        left -= put;
    }
    return static_cast<long>(n);
}

// Windows has no FIFOs and no /dev/stdin: nothing is opened here, and a
// run with -c reads the regular files the file services open.
int open_named_input(const std::string&, bool& regular, int& error) {
    regular = false;
    error = ENOSYS;
    return -1;
}

long read_named_input(int, void*, std::size_t, int& error) {
    error = EBADF;
    return -1;
}

bool seek_named_input(int, std::uint64_t, int& error) {
    error = EBADF;
    return false;
}

void close_named_input(int) {}

}  // namespace plat
