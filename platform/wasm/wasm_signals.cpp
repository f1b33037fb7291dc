// A page has no signals: a run ends only by returning, and its work files
// go with the page's folder in memory.
#include <system_error>

#include "platform/program.h"

namespace plat {

void ignore_file_size_signal() {}
void install_signal_cleanup() {}
void keep_work_files_on_signal() {}

// A page's build runs on one thread.
unsigned usable_processors() { return 1; }

std::thread start_helper_thread(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

}  // namespace plat
