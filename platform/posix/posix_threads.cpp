// Helper threads and the processor count on POSIX systems (helper_thread.h).
#include <algorithm>
#include <utility>

#include <sched.h>

#include "platform/helper_thread.h"
#include "platform/posix/work_file_registry.h"

namespace plat {

std::thread start_helper_thread(std::function<void()> body) {
    // The new thread starts with the mask of this one, held back here.
    const work_files::SignalsHeld held;
    return std::thread(std::move(body));
}

unsigned usable_processors() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#endif
    return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace plat
