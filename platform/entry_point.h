// A program's entry point: QM_ENTRY_POINT(run) in a program's main.cpp
// defines the system's own (main on POSIX; wmain on Windows, whose UTF-16
// arguments it hands on as WTF-8), which calls `run`, an
// int(int argc, char** argv), the program's start (start_up.h's
// start_program, as a rule). The program calls down into the platform;
// the platform names no program.
#pragma once

#include "system_entry.h"
