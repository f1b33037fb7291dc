// qmwide's command line as it tells of itself: its options, its usage
// text, what it says of too many parameters.
#pragma once

#include "platform/command_line.h"

namespace qmwide {

extern const plat::ProgramCommandLine QMWIDE_COMMAND_LINE;

}  // namespace qmwide
