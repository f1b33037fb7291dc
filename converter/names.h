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

// True for the work file of a member of an index set.
bool is_set_work_name(const std::string& name);

// The name of a companion file: `name` up to and including its first dot,
// then `ext`. A name without a dot gets one.
std::string companion_name(const std::string& name, const char* ext);

// Finds `name` in the current directory ignoring ASCII case. False when no
// entry or several match; `disk_name` then holds `name` unchanged.
bool resolve_name(ConvContext& ctx, const std::string& name, std::string& disk_name);

}  // namespace qmconv
