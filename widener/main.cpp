#include "widen.h"

int main(int argc, char** argv) { return qmwide_main(argc, argv); }
