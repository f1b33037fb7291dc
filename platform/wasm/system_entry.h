// A program's entry point in a WebAssembly build run as a program, not by
// the page (entry_point.h); the page calls its own exports instead.
#pragma once

#define QM_ENTRY_POINT(run) \
    int main(int argc, char** argv) { return (run)(argc, argv); }
