// Conversion of an index set: the IDX file with its USF and GPI companions.
#pragma once

#include <string>

#include "context.h"
#include "conv_status.h"

// Converts the named index file and its companions, replacing all three
// only when all three converted.
ConvStatus convert_index_set(ConvContext& ctx, const std::string& idx_name);
ConvStatus convert_idx(ConvContext& ctx, const std::string& idx_name);
