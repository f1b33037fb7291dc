#include "index_set.h"

ConvStatus convert_index_set(ConvContext&, const std::string&) { return CONV_FAILED; }
