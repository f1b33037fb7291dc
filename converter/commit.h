// The commit that replaces a conversion's sources by their work files.
#pragma once

#include <vector>

#include "context.h"
#include "failure.h"
#include "step.h"

namespace qmconv {

// Replaces each source by its work file, in order, each by one atomic
// rename right after checking that the name still holds the file that was
// read. Checks first that every source may be replaced (owner-write bit,
// one link, write access) and is still the file read; otherwise replaces
// none. Several members are journaled: should a rename after the first
// fail, the journal and the work files not yet renamed stay, so that the
// next run finishes the set. A member that cannot be replaced is
// MSG_REPLACE_FAILED with its name; a journal that cannot be written, the
// failure of its writing.
//
// With ctx.backup each member is kept as its backup (work_file.h), all of
// them made and synced before the journal, and a member whose backup's name
// is taken stops the set before anything is made; a set that ends with
// nothing replaced leaves none. A dry run (ctx.dry_run) ends after the
// checks, with nothing made or renamed.
Outcome commit_replacements(ConvContext& ctx, std::vector<CommitMember>& set);

}  // namespace qmconv
