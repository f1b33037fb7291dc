// A page's build runs on one thread (helper_thread.h): the streams read
// and write in turn with the run.
#include <system_error>

#include "platform/helper_thread.h"

namespace plat {

unsigned usable_processors() { return 1; }

std::thread start_helper_thread(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

}  // namespace plat
