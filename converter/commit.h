// The commit that replaces a conversion's sources by their work files:
// the platform's commit, its failures said in the catalogue's words.
#pragma once

#include <vector>

#include "context.h"
#include "failure.h"
#include "step.h"

namespace qmconv {

// Replaces each source by its work file through one
// plat::ReplacementCommit (work_file.h), with ctx.dry_run and ctx.backup
// as its options, and for a set of several the set's journal
// (set_journal.h) as the plan it records before its first rename: should a
// rename after the first fail, the journal and the work files not yet
// renamed stay, so that the next run finishes the set. A member that
// cannot be replaced is MSG_REPLACE_FAILED with its name (and a backup's
// name in the way, the line that names it); an edit saved during its
// exchange, MSG_EDIT_KEPT with the work name that holds it; a journal that
// cannot be written, the failure of its writing.
Outcome commit_replacements(ConvContext& ctx, std::vector<CommitMember>& set);

}  // namespace qmconv
