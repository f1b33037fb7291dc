// The names the converter works with: its work files, and the names it
// derives from the one on the command line.
#pragma once

#include <string>

#include "context.h"

namespace qmconv {

// The names of the work files, and of the index set's journal.
extern const char WORK_CFG[];
extern const char WORK_IDX[];
extern const char WORK_USF[];
extern const char WORK_GPI[];
extern const char WORK_SET[];

// Upper-cases a..z where they stand as single-byte characters; the byte
// after a Shift_JIS lead byte is kept as it is: a name as the messages
// show it.
std::string upper_case_name(const std::string& name);

// True for the work file of a member of an index set.
bool is_set_work_name(const std::string& name);

// The name of a companion file: `name` up to and including its first dot,
// then `ext`. A name without a dot gets one.
std::string companion_name(const std::string& name, const char* ext);

// Finds `name` in the current directory ignoring ASCII case. False when no
// entry or several match; `disk_name` then holds `name` unchanged.
bool resolve_name(ConvContext& ctx, const std::string& name, std::string& disk_name);

// The spelling of `name` (upper-cased, as the messages show it) that the
// name the user typed gives it: each single-byte ASCII letter in the case
// of the letter typed at its place. The typed name itself for the file
// typed; for a companion, its part up to the dot as typed and its
// extension in the case the typed one has ("memo.idx" gives "memo.usf").
// `name` itself when nothing was typed.
std::string typed_spelling(const std::string& name, const std::string& typed);

// A file the user named, or a companion of it: the entry spelled exactly
// as `spelling` (typed_spelling()) is that file; only where there is none
// is `name` looked up ignoring case (resolve_name()).
bool resolve_typed_name(ConvContext& ctx, const std::string& name, const std::string& spelling, std::string& disk_name);

}  // namespace qmconv
