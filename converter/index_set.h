// Conversion of an index set: the IDX file with its USF and GPI companions.
#pragma once

#include <string>

#include "context.h"
#include "failure.h"
#include "step.h"

namespace qmconv {

// Converts the named index file and its companions, replacing all three
// only when all three converted.
Outcome convert_index_set(ConvContext& ctx, const std::string& idx_name);

// Converts the named index file into its work file and leaves it there,
// closed, for the set's commit; `done`, when given, receives what that
// commit needs.
Outcome convert_idx(ConvContext& ctx, const std::string& idx_name, Replacement* done = nullptr);

}  // namespace qmconv
