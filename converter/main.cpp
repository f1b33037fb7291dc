#include "frontend.h"

int main(int argc, char** argv) { return qmconv_main(argc, argv); }
