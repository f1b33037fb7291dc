#include "platform/program.h"
#include "frontend.h"

int plat::program_main(int argc, char** argv) { return qmwide::qmwide_main(argc, argv); }
