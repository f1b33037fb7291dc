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
    // A file name inside a message: the user's own bytes, not the
    // catalogue's, which a console that converts text must tell apart.
    virtual void write_name(std::string_view name) { write(name); }
};

// Standard output. On Windows the text is converted for the console that
// shows it (win32_console.cpp); redirected output gets the bytes.
class StdoutConsole final : public Console {
public:
    void write(std::string_view bytes) override;
#ifdef _WIN32
    void write_name(std::string_view name) override;
#endif
};

// Collects the output, for tests.
class StringConsole final : public Console {
public:
    void write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};

Console& stdout_console();

}  // namespace plat
