// A program's entry point on POSIX systems (entry_point.h).
#pragma once

#define QM_ENTRY_POINT(run) \
    int main(int argc, char** argv) { return (run)(argc, argv); }
