/*
 * Converts each argument to WTF-8, then builds a null-terminated pointer array over the stored
 * strings.
 */
#include "platform/win32/wide_command_line.h"

#include "platform/wtf8.h"

namespace plat {

WideCommandLine::WideCommandLine(int argc, wchar_t** argv) {
    for (int i = 0; i < argc; ++i) {
        std::u16string arg;
        for (const wchar_t* p = argv[i]; *p != 0; ++p) arg += static_cast<char16_t>(*p);
        args_.push_back(wtf8_from_utf16(arg));
    }
    // Must wait until args_ is full: growth moves the strings and would leave pointers dangling.
    point();
}

void WideCommandLine::point() {
    for (std::string& a : args_) pointers_.push_back(a.data());
    pointers_.push_back(nullptr);
}

}  // namespace plat
