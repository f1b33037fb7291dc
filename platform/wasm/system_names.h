// File names in a page: the browser gives each file's name in Unicode,
// which the page passes on as UTF-8, where no byte of a character beyond
// ASCII is an ASCII letter or '/', so no byte there is a Shift_JIS lead
// byte. A browser's name never holds '/'; it would lead out of the page's
// folder all the same. The build puts this folder on the include path for
// the page's build, as it puts posix/ or win32/ for the programs'.
#pragma once

namespace plat {

inline constexpr char DIRECTORY_SEPARATORS[] = "/";
inline constexpr bool NAMES_ARE_SHIFT_JIS = false;
inline constexpr bool NAMES_HAVE_DRIVES = false;
// Whether "/?" alone asks for the usage, as on DOS and Windows.
inline constexpr bool SLASH_QUESTION_ASKS_FOR_HELP = false;

}  // namespace plat
