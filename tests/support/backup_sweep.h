// A run with a backup (-b) on files in memory, made to fail at each of its
// operations in turn, and stopped at each with every state a power loss
// may leave: a member replaced always has its backup with the old bytes,
// a run that ended without replacing a member leaves no backup of it, and
// a backup a stopped run left, a link or a copy, is whole. The same run
// then completes the work, taking such a backup as its own.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/memory_file_services.h"
#include "scratch.h"

namespace qmtest {

struct BackupSubject {
    std::string what;
    std::map<std::string, Bytes> before;  // every file
    std::vector<std::string> members;     // the names a run replaces, each backed up as the name and '~'
    // The run with -b; its exit status.
    std::function<int(plat::FileServices&)> run;
    // A file a run that stopped half way through leaves for the next to
    // finish (a set's journal), or empty.
    std::string journal;
};

// Counts of what the sweeps saw, for the record.
struct BackupSweepTally {
    long failures = 0;
    long power_losses = 0;
    long replaced_with_backup = 0;
    long backups_left_by_a_stop = 0;  // beside a member not replaced, taken by the rerun
};

// Both sweeps, with hard links (the backup a link) or without (a copy).
BackupSweepTally backup_sweeps(const BackupSubject& s, bool links);

}  // namespace qmtest
