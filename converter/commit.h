// The lock that a conversion holds, and the commit that replaces its
// sources by their work files.
#pragma once

#include <string>
#include <vector>

#include "context.h"
#include "failure.h"
#include "step.h"

namespace qmconv {

// The lock for one whole conversion, taken before any file of it is
// opened: so an edit saved while the run waits is the one it reads, and a
// set that a stopped run left half replaced is finished first. Released
// when it goes.
class WorkLock {
public:
    explicit WorkLock(ConvContext& c);
    ~WorkLock() { ctx_.lock.release(); }
    WorkLock(const WorkLock&) = delete;
    WorkLock& operator=(const WorkLock&) = delete;

    bool held() const { return held_; }
    // The IDX name (as on disk) of a set that this lock's journal replay
    // finished, or empty.
    const std::string& finished_set() const { return finished_set_; }

private:
    ConvContext& ctx_;
    bool held_ = false;
    std::string finished_set_;
};

// Replaces each source by its work file, in order, each by one atomic
// rename right after checking that the name still holds the file that was
// read. Checks first that every source may be replaced (owner-write bit,
// one link, write access) and is still the file read; otherwise replaces
// none. Several members are journaled: should a rename after the first
// fail, the journal and the work files not yet renamed stay, so that the
// next run finishes the set. A member that cannot be replaced is
// MSG_REPLACE_FAILED with its name; a journal that cannot be written, the
// failure of its writing.
Outcome commit_replacements(ConvContext& ctx, std::vector<Replacement>& set);

}  // namespace qmconv
