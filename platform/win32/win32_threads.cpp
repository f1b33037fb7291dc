// Helper threads and the processor count on Windows (helper_thread.h): no
// signal to keep from a thread there.
#include <algorithm>
#include <utility>

#include "platform/helper_thread.h"

namespace plat {

std::thread start_helper_thread(std::function<void()> body) { return std::thread(std::move(body)); }
unsigned usable_processors() { return std::max(1U, std::thread::hardware_concurrency()); }

}  // namespace plat
