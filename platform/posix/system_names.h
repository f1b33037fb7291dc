// File names on a POSIX system: the user's bytes, read as UTF-8 in a UTF-8
// locale when they are UTF-8 and as Shift_JIS otherwise, as on the original
// system (file_names.h), with '/' as the only separator. The build puts this
// folder, or win32/, on the include path, so shared code includes
// "system_names.h" and gets its own system's rules.
#pragma once

namespace plat {

// Characters that lead out of the current directory in a name.
inline constexpr char DIRECTORY_SEPARATORS[] = "/";
// Whether a name's bytes may be Shift_JIS, so that a lead byte begins a
// two-byte character (shift_jis.h); false where names come in Unicode.
inline constexpr bool NAMES_ARE_SHIFT_JIS = true;
// Whether "X:" before a name names a drive.
inline constexpr bool NAMES_HAVE_DRIVES = false;
// Whether "/?" alone asks for the usage, as it does of a DOS or Windows
// program; here it would be a name under the root directory.
inline constexpr bool SLASH_QUESTION_ASKS_FOR_HELP = false;

}  // namespace plat
