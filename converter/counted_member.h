// The members of an index set that are a head and records copied unchanged:
// the index file (IDX) and the external-character file (USF). The head
// begins with the record count (record_count.h); bytes after the last
// record are dropped.
#pragma once

#include <string>

#include "context.h"
#include "failure.h"
#include "step.h"

namespace qmconv {

// Converts the named member into its work file and leaves it there, closed,
// for the set's commit; `done`, when given, receives what that commit
// needs. Commits nothing itself.
Outcome convert_idx(ConvContext& ctx, const std::string& idx_name, CommitMember* done = nullptr);
Outcome convert_usf(ConvContext& ctx, const std::string& usf_name, CommitMember* done = nullptr);

}  // namespace qmconv
