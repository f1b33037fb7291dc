/*
 * Forwards the program's arguments to qmwide_main and returns its result unchanged.
 */
#include "frontend.h"
#include "platform/program.h"

int plat::program_main(int argc, char** argv) { return qmwide::qmwide_main(argc, argv); }
