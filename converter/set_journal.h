// The journal of an index set's commit. The three renames of a set cannot
// be one atomic step, so before the first of them the list of renames is
// written, synced, to "QMCV_SET.$$$" beside the work files, and removed
// after the last. A run stopped in between leaves the journal; the next run
// in that directory finishes its renames before it makes a work file of its
// own, so the set ends up whole.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "context.h"

extern const char WORK_SET[];

// One pending rename: work file, then the name it replaces.
using JournalEntry = std::pair<std::string, std::string>;

// The journal's bytes, and their reading; false for anything but a
// complete journal of ours (a torn one was never the start of a commit).
std::string encode_set_journal(const std::vector<JournalEntry>& entries);
bool decode_set_journal(const std::string& bytes, std::vector<JournalEntry>& entries);

enum class JournalWrite { ok, no_memory, create_failed, write_failed };

// Writes and syncs the journal, and syncs the directory. On failure nothing
// is left behind but what a failed delete leaves.
JournalWrite write_set_journal(ConvContext& ctx, const std::vector<JournalEntry>& entries);

// Finishes the renames of a journal that a stopped run left, then removes
// it. Called with the directory lock held, before any work file is made.
// True when there was none, or it has been carried out and removed.
bool finish_interrupted_set(ConvContext& ctx);
