// The name of qmwide's work file, beside its source.
#pragma once

#include <string>

namespace qmwide {

inline constexpr char WORK_FILE_NAME[] = "tmpfile.$$$";

// The work file's name: the source's drive part ("X:") and its whole
// directory part, up to its last separator, then "tmpfile.$$$". A '/' always
// separates; a '\' only where it stands as a character of its own, not as
// the trail byte of a two-byte character of a name read as Shift_JIS
// (plat::name_encoding).
std::string build_work_name(const std::string& source);

}  // namespace qmwide
