#include "platform/wide_command_line.h"
#include "widen.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    plat::WideCommandLine args(argc, argv);
    return qmwide_main(args.argc(), args.argv());
}
#else
int main(int argc, char** argv) { return qmwide_main(argc, argv); }
#endif
