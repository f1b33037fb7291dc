// What a signal that ends a run does to its work files, and the file-size
// signal: installed by the start-up (start_up.h), told by a replacement
// when the files must stay (work_file.h). Each system's folder implements
// it (posix/posix_signals.cpp; win32/ and wasm/, which have no such
// signals, do nothing).
#pragma once

namespace plat {

// A write beyond the file-size limit then fails with EFBIG instead of
// ending the process by SIGXFSZ (nothing to do where no such signal exists).
void ignore_file_size_signal();

// Signals that end a run (SIGINT, SIGTERM, SIGHUP, SIGPIPE) first remove
// the work files the run has created and not yet renamed or removed, then
// end the process by the same signal. Signals the caller ignores stay
// ignored. Where the system has no such signals, nothing is installed.
void install_signal_cleanup();
// From now on such a signal leaves every work file where it is: called
// right before a set's first rename, after which its journal names them
// for the next run to finish. Not undone within the process.
void keep_work_files_on_signal();

}  // namespace plat
