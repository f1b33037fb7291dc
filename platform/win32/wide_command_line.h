// The command line on Windows: the arguments come as the user typed them,
// in UTF-16, and are handed on as WTF-8 (wtf8.h) in a char** of their own.
#pragma once

#include <string>
#include <vector>

namespace plat {

class WideCommandLine {
public:
    WideCommandLine(int argc, wchar_t** argv);

    int argc() const { return static_cast<int>(args_.size()); }
    char** argv() { return pointers_.data(); }

private:
    void point();

    std::vector<std::string> args_;
    std::vector<char*> pointers_;
};

}  // namespace plat
