// The recovery of an index set whose commit a stopped run cut short, from
// the journal that run left (set_journal.h). A step of every conversion,
// taken with the directory's turn held and before any work file is made:
// the work files of such a set hold its members' new bytes.
#pragma once

#include <string>

#include "context.h"
#include "directory_turn.h"

namespace qmconv {

// What the recovery found, and what it did about it.
enum class Recovered {
    nothing,        // no journal
    finished_set,   // a journal of ours that proved itself, carried out and removed
    dropped_stale,  // one of ours that did not prove itself, removed with its work files
    left_alone,     // another user's journal, or not a plain file of one link: never read
    failed,         // the journal could not be examined, carried out or removed
};

struct Recovery {
    Recovered what = Recovered::nothing;
    std::string finished_set;  // of finished_set: the IDX name, as on disk
};

// Looks for a journal that a stopped run left in the current directory:
// finishes a journal of ours that proves itself, removes a stale one with
// its work files, and leaves another user's alone.
Recovery recover_interrupted_set(ConvContext& ctx, const DirectoryTurn& turn);

}  // namespace qmconv
