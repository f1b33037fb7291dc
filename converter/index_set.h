// Conversion of an index set: the IDX file with its USF and GPI companions.
#pragma once

#include <string>

#include "context.h"
#include "failure.h"

namespace qmconv {

// Converts the named index file and its companions, replacing all three
// only when all three converted.
Outcome convert_index_set(ConvContext& ctx, const std::string& idx_name);

}  // namespace qmconv
