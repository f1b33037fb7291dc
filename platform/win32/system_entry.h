// A program's entry point on Windows (entry_point.h): wmain takes the
// command line as the user typed it, in UTF-16, handed on as WTF-8.
#pragma once

#include "platform/win32/wide_command_line.h"

#define QM_ENTRY_POINT(run)                     \
    int wmain(int argc, wchar_t** argv) {       \
        plat::WideCommandLine args(argc, argv); \
        return (run)(args.argc(), args.argv()); \
    }
