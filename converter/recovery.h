// The recovery of an index set whose commit a stopped run cut short, from
// the journal that run left (set_journal.h). A step of every conversion,
// taken with the directory's turn held and before any work file is made.
//
// It decides from the journal and the directory alone, and acts only on
// what the journal proves is its own user's: its work files as recorded,
// and the members' old files once their new ones replaced them. Each name
// is judged by its bytes, read whole and compared with the digests the
// journal recorded: a remount of a FAT volume renumbers every inode and
// coarsens the times, so that identities prove nothing there (a size only
// spares the read of a file that cannot hold the bytes). Each member is
// one of
//   pending  its name holds the source's digest, its work name a file of
//            ours holding the work file's
//   done     its name holds the work file's digest (what is left under the
//            work name: nothing, the old file after an exchange, recognised
//            by the source's digest and removed, or anything else, which
//            stays)
//   lost     its name holds the source's digest, its work name not the
//            work file's
//   changed  its name holds neither (or may not be read; a read that
//            fails leaves everything as it is: failed)
// and the set, by its members:
//   all pending or done              finish: replace the pending ones, remove
//                                    the old files, then the journal
//   all pending or lost (none done)  stale: nothing was replaced; remove our
//                                    work files as recorded, then the journal
//   anything else                    a set that cannot be made whole: keep
//                                    everything and refuse
// A journal of an earlier form has no digests and proves nothing by
// content: its set is kept and refused, everything kept. One that is torn
// or names no set proves nothing either and is removed alone.
// A member that may not be replaced now (read-only, immutable, a mount
// point, another link but its backup) blocks the finish: everything is kept
// and refused too, and a later run finishes once nothing blocks it.
//
// In a dry run (ConvContext::dry_run) it only looks: it says what it would
// do, with every check of that, and changes nothing.
#pragma once

#include <optional>
#include <string>

#include "context.h"
#include "directory_turn.h"
#include "failure.h"

namespace qmconv {

// What the recovery found, and what it did about it.
enum class Recovered {
    nothing,        // no journal
    finished_set,   // a journal of ours whose set it finished, and removed
    dropped_stale,  // one of ours under which nothing had been replaced, removed with our work files
    left_alone,     // another user's journal, or not a plain file of one link: never read
    kept,           // one of ours whose set cannot be finished now: everything kept
    failed,         // the journal or a member could not be examined: everything kept
};

struct Recovery {
    Recovered what = Recovered::nothing;
    std::string finished_set;        // of finished_set: the IDX name, as on disk
    std::optional<Failure> refusal;  // of kept: why the set cannot be finished
};

// Looks for a journal that a stopped run left in the current directory and
// deals with it by the table above.
Recovery recover_interrupted_set(ConvContext& ctx, const DirectoryTurn& turn);

// The start of every conversion: the directory's turn taken into `turn`,
// then a set that a stopped run left half replaced recovered, before any
// work file is made anew.
struct TurnTaken {
    // MSG_WORKFILE_OPEN_FAILED when the turn could not be taken (with the
    // error) or the recovery failed.
    Outcome outcome;
    Recovery recovery;
};
TurnTaken take_turn_and_recover(ConvContext& ctx, DirectoryTurn& turn);

// Whether a run that needs the index set's work names may go on after the
// recovery: not while a journal, ours or another user's, still names them.
Outcome set_work_names_free(const Recovery& recovery);

}  // namespace qmconv
