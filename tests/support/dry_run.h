// A dry run (-n) set against the real run of the same command line: the
// same exit status, the real run's messages (or, where it succeeded, the
// dry run's one line saying so), and the dry run's directory left as it
// found it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "scratch.h"

namespace qmtest {

// Every entry below `root`: its name, type and permission bits, and for a
// regular file its modification time and bytes, as one text; two states
// compare equal when nothing was made, removed, renamed or written. The
// Windows lock's file is the lock's, not the run's.
std::string tree_state(const std::string& root);

// Runs `program` with "-n" before `args` in one directory and with `args`
// alone in another, both made by `fill`, and checks the dry run against the
// real run; `would` is the dry run's line where the real run succeeds.
void expect_dry_run_like_real(const std::string& program, const std::vector<std::string>& args,
                              const std::function<void(const ScratchDir&)>& fill, const Bytes& would);

}  // namespace qmtest
