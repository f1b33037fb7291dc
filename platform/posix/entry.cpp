// The entry point of both programs on POSIX systems.
#include "platform/program.h"

int main(int argc, char** argv) { return plat::program_main(argc, argv); }
