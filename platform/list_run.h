// The run over a list of names that both tools make with --files0-from:
// each name run as a run on it alone would be, a failure not stopping the
// rest, each run's lines held until it is over, so that they come out
// whole and the progress line is wiped before them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/console.h"
#include "platform/name_list.h"
#include "platform/progress_line.h"

namespace plat {

struct ListRun {
    const char* program;            // "qmwide", for the lines the list itself gives
    const std::string& shown_list;  // the list's name as the consoles show it
    Console& out;                   // the runs' messages
    Console& notes;                 // the lines that point at a fault, and the list's own lines
    ProgressLine& progress;
    // A failed run's lines come after a line with its name ("NAME:").
    bool name_failures = false;
};

enum class ListEnd {
    all_done,     // every name's run succeeded (or the list was empty)
    some_failed,  // a name's run failed, or an entry held no name
    unreadable,   // the list could not be read to its end; what was read was run
};

// One name's run: true when it succeeded. Its lines go to `out` and
// `notes`, which are one console where the list's are; it may give `name`
// the spelling it ran the file by, for the line before its failure.
using ListedRun = std::function<bool(std::string& name, Console& out, Console& notes)>;

// Runs `run_one` on every name of `list`. `before_progress` is called
// before the progress line is redrawn, and at the end: where the files
// done must be on the disk before they are counted.
ListEnd run_list(const ListRun& how, NameList& list, const ListedRun& run_one,
                 const std::function<void()>& before_progress = {});

}  // namespace plat
