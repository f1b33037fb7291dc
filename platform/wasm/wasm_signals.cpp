// A page has no signals: a run ends only by returning, and its work files
// go with the page's folder in memory (signal_cleanup.h).
#include "platform/signal_cleanup.h"

namespace plat {

void ignore_file_size_signal() {}
void install_signal_cleanup() {}
void keep_work_files_on_signal() {}

}  // namespace plat
