// Names as the tools carry them on Windows: the UTF-16 the system gives,
// held as WTF-8 (UTF-8 that also carries lone surrogates), so that every
// name the user typed comes back unchanged, and '\' or '/' never stand
// inside another character.
#pragma once

#include <string>
#include <string_view>

namespace plat {

std::string wtf8_from_utf16(std::u16string_view text);
// Bytes that are not WTF-8 become U+FFFD; our own names never hold any.
std::u16string utf16_from_wtf8(std::string_view text);

}  // namespace plat
