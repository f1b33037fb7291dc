// How the converter reports a failure: the report, then MSG_ABORT.
#pragma once

#include <string>

#include "context.h"
#include "conv_status.h"
#include "messages.h"

namespace qmconv {

// Prints a failure report (with `name` where it takes one), then
// MSG_ABORT; returns CONV_FAILED.
ConvStatus report_failure(ConvContext& ctx, const Message& msg, const std::string& name = {});

// The one mapping from a failed open to its report: `open_failed` (with
// `name`) when the file could not be opened or is no regular file,
// MSG_NO_MEMORY when its buffer could not be obtained.
ConvStatus report_open_failure(ConvContext& ctx, plat::StreamOpen result, const Message& open_failed,
                               const std::string& name = {});

}  // namespace qmconv
