// The signals' clean-up on Windows (signal_cleanup.h): none.
#include "platform/signal_cleanup.h"

namespace plat {

// Windows has no signal for a file-size limit: a write past one fails.
void ignore_file_size_signal() {}

// A Ctrl-C there ends the process from another thread, which no cleanup
// of ours can follow safely: work files it leaves are removed by the next
// run that creates them.
void install_signal_cleanup() {}
void keep_work_files_on_signal() {}

}  // namespace plat
