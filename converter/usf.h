// Conversion of an index set's external-character file.
#pragma once

#include <string>

#include "context.h"
#include "failure.h"
#include "step.h"

namespace qmconv {

// Converts the named external-character file into its work file and leaves
// it there, closed, for the index set's commit; `done`, when given, receives
// what that commit needs. Commits nothing itself.
Outcome convert_usf(ConvContext& ctx, const std::string& usf_name, Replacement* done = nullptr);

}  // namespace qmconv
