// File names on Windows: WTF-8 (wtf8.h), where no byte of a character
// beyond ASCII is an ASCII letter, '/' or a backslash, so no byte there is a
// lead byte; '/', '\' and a drive's ':' lead out of a directory. The build
// puts this folder, or posix/, on the include path.
#pragma once

namespace plat {

inline constexpr char DIRECTORY_SEPARATORS[] = "/\\:";
inline constexpr bool NAMES_ARE_SHIFT_JIS = false;
inline constexpr bool NAMES_HAVE_DRIVES = true;
// "/?" alone asks for the usage, as of any program there.
inline constexpr bool SLASH_QUESTION_ASKS_FOR_HELP = true;

}  // namespace plat
