#include "platform/program.h"
#include "widen.h"

int plat::program_main(int argc, char** argv) { return qmwide_main(argc, argv); }
