// The recovery of an index set whose commit a stopped run cut short, from
// the journal that run left (set_journal.h).
#pragma once

#include <string>

#include "context.h"

namespace qmconv {

// Looks for a journal that a stopped run left, with the directory lock
// held and before any work file is made: finishes a journal of ours that
// proves itself and removes it, removes a stale one with its work files,
// and leaves another user's alone. `finished` receives the IDX name of a
// set it finished. False only when the journal could not be examined or
// carried out.
bool finish_interrupted_set(ConvContext& ctx, std::string& finished);

}  // namespace qmconv
