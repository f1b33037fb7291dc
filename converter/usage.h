// qmconv's command line as it tells of itself: its options, its usage
// text, what it says of too many parameters.
#pragma once

#include "platform/command_line.h"

namespace qmconv {

extern const plat::ProgramCommandLine QMCONV_COMMAND_LINE;

}  // namespace qmconv
