// qmwide's usage text, shown by --help.
#pragma once

#include "platform/console.h"

namespace qmwide {

// Prints the usage text: Shift_JIS catalogue texts, each as a line, in the
// console's encoding.
void show_wide_usage(plat::Console& con);

}  // namespace qmwide
