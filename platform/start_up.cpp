#include "platform/start_up.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/file_names.h"
#include "platform/signal_cleanup.h"
#include "system_file_services.h"

namespace plat {

namespace {

// Enough heap for the arguments, a failure report and an exception object.
constexpr std::size_t HEAP_NEEDED_TO_START = 256 * 1024;

bool heap_available(std::size_t n) {
    void* volatile probe = std::malloc(n);  // volatile: the probe is not optimised away
    const bool ok = probe != nullptr;
    std::free(probe);
    return ok;
}

// The program's own run in the console encoding of the user's locale, and
// the report when memory runs out at any point.
int run_program(int argc, char** argv, const Program& program, StandardConsole& con) {
    con.set_encoding(locale_console_encoding());
    // Names follow the locale as messages do.
    set_utf8_locale(con.encoding() == ConsoleEncoding::utf8);
    stderr_console().set_encoding(con.encoding());
    std::string report;
    auto no_memory = [&] {
        if (report.empty()) {
            for (const char* line : program.no_memory_lines) {
                con.write(line);
                con.write("\n");
            }
        } else {
            con.write(report);
        }
        return program.no_memory_status;
    };
    if (!heap_available(HEAP_NEEDED_TO_START)) return no_memory();
    try {
        for (const char* line : program.no_memory_lines) report += con.text(line) + "\n";
    } catch (const std::bad_alloc&) {
        report.clear();
    }
    try {
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        return program.run(native_file_services(), con, args);
    } catch (const std::bad_alloc&) {
        return no_memory();
    }
}

}  // namespace

std::string open_limit_line(const char* program, const std::string& shown_name, int error) {
    if (!is_descriptor_limit(error)) return {};
    return std::string(program) + ": " + (shown_name.empty() ? "" : shown_name + ": ") + std::strerror(error) + "\n";
}

int status_after_output(StandardConsole& out, Console& err, const char* name, int status) {
    if (out.close()) return status;
    // In pieces, so that even a run out of memory says it.
    err.write(name);
    err.write(": write error: ");
    err.write(std::strerror(out.write_error()));
    err.write("\n");
    return status != 0 ? status : 1;
}

int start_program(int argc, char** argv, const Program& program) {
    ignore_file_size_signal();
    install_signal_cleanup();
    StandardConsole& con = stdout_console();
    const int status = run_program(argc, argv, program, con);
    return status_after_output(con, stderr_console(), program.name, status);
}

}  // namespace plat
