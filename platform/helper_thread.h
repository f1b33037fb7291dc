// The threads a run starts beside its own (a stream's read-ahead or
// write-behind, a work file's sync) and how many processors it may use.
// Each system's folder implements it.
#pragma once

#include <functional>
#include <thread>

namespace plat {

// Starts `body` on a new thread that never takes the signals that clean up
// (signal_cleanup.h), so that their clean-up always runs on the thread that
// made the work files. Throws std::system_error, as std::thread does, where
// no thread can be made (a page's build has none).
std::thread start_helper_thread(std::function<void()> body);
// How many processors this process may run on (its affinity, where the
// system tells), at least 1.
unsigned usable_processors();

}  // namespace plat
