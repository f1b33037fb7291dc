// The entry point of both programs on Windows: wmain takes the command
// line as the user typed it, in UTF-16, handed on as WTF-8.
#include "platform/program.h"
#include "platform/win32/wide_command_line.h"

int wmain(int argc, wchar_t** argv) {
    plat::WideCommandLine args(argc, argv);
    return plat::program_main(args.argc(), args.argv());
}
