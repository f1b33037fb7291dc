// Where the tools' messages go: bytes exactly as given, no translation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

class Console {
public:
    virtual ~Console() = default;
    // A failed console write is neither detected nor reported.
    virtual void write(std::string_view bytes) = 0;
};

class StdoutConsole final : public Console {
public:
    void write(std::string_view bytes) override;
};

// Collects the output, for tests.
class StringConsole final : public Console {
public:
    void write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};

Console& stdout_console();

}  // namespace plat
