/*
 * Passes the process arguments to qmconv_main and returns its result as the exit status.
 */
#include "frontend.h"
#include "platform/wide_command_line.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    plat::WideCommandLine args(argc, argv);
    return qmconv_main(args.argc(), args.argv());
}
#else
int main(int argc, char** argv) { return qmconv_main(argc, argv); }
#endif
