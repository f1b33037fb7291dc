// The rules of file names both systems' file services share.
#pragma once

#include <string>

namespace plat {

// True when a and b differ only in ASCII letter case. The byte after a
// Shift_JIS lead byte belongs to a two-byte character and is compared
// exactly (shift_jis.h).
bool equal_ignoring_ascii_case(const std::string& a, const std::string& b);

// The same name with every single-byte ASCII letter in the other case (the
// second byte of a two-byte character kept): a spelling that a lookup blind
// to case finds and one that tells case apart does not. The name itself
// when it has no such letter.
std::string with_ascii_case_swapped(const std::string& name);

// The directory part of a path, up to and including its last '/', or "."
// when it has none; the form the directory operations above take.
std::string directory_of(const std::string& path);

// A name of an entry of the directory itself: not empty, not "." or "..",
// and without any of the system's directory separators.
bool is_plain_name(const std::string& name);

// A suffix that makes a backup's name a name of the same directory, apart
// from its file's: not empty, no directory separator, and not dots and
// spaces alone, which Windows drops from a name's end (it would name the
// file itself) and which on their own are "." and "..".
bool is_backup_suffix(const std::string& suffix);

}  // namespace plat
