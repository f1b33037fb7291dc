// Test fixtures: scratch directories, whole-file helpers, running a tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qmtest {

using Bytes = std::string;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const Bytes& bytes, unsigned mode = 0644) const;
    Bytes read(const std::string& name) const;
    bool exists(const std::string& name) const;
    unsigned mode(const std::string& name) const;
    // Every regular file in the directory (not below it), by name.
    std::map<std::string, Bytes> files() const;

private:
    std::string path_;
};

// True in a cross build whose programs run through a user-mode emulator
// (run_program puts it in front of them).
#if defined(QM_TEST_EMULATOR)
inline constexpr bool PROGRAMS_RUN_UNDER_EMULATOR = true;
#else
inline constexpr bool PROGRAMS_RUN_UNDER_EMULATOR = false;
#endif

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    Bytes out;        // what it wrote to standard output
    Bytes err;        // and to standard error
};

// This process's environment with LC_ALL set to `locale`, for a program a
// test starts; built before a fork, as the child may only make
// async-signal-safe calls.
std::vector<std::string> environment_with_locale(const std::string& locale);

// Runs `program` with `args` in directory `cwd` and waits for it. The
// program runs with LC_ALL set to `locale`, so that its messages come in
// the encoding a test expects, whatever the locale of the test run.
RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& locale = "C");
// The same with `input` on standard input, through a pipe.
RunResult run_program_with_input(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& cwd, const Bytes& input, const std::string& locale = "C");

// What the system keeps of a file's permission bits: all of them on POSIX;
// on Windows only whether the owner may write (the read-only attribute).
#ifdef _WIN32
inline unsigned kept_mode(unsigned mode) { return (mode & 0200U) != 0 ? 0644U : 0444U; }
#else
inline unsigned kept_mode(unsigned mode) { return mode; }
#endif

// Whether a directory can hold names that differ only in case: not on
// Windows, where a directory is blind to case (a case-sensitive one cannot
// be made under Wine).
#ifdef _WIN32
inline constexpr bool CASE_DISTINCT_NAMES = false;
#else
inline constexpr bool CASE_DISTINCT_NAMES = true;
#endif

// A name as std::filesystem takes it: the bytes on POSIX; on Windows the
// name is WTF-8 (platform/wtf8.h), not the ANSI code page's.
#ifdef _WIN32
inline std::filesystem::path path_of(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}
#else
inline std::filesystem::path path_of(const std::string& name) { return std::filesystem::path(name); }
#endif

#ifdef _WIN32
// The file's DACL in SDDL, or "" when it cannot be read.
std::string dacl_of(const std::string& path);
#endif

// True when two of the names differ only in ASCII letter case.
bool has_case_twins(const std::map<std::string, Bytes>& files);

// Little-endian integer helpers for building fixtures.
void put_u16(Bytes& b, std::uint16_t v);
void put_u32(Bytes& b, std::uint32_t v);
std::uint16_t get_u16(const Bytes& b, std::size_t at);
std::uint32_t get_u32(const Bytes& b, std::size_t at);

// The bytes of a UTF-8 text in code page 932, by iconv(3): an independent
// way to state the expected Shift_JIS output.
Bytes to_cp932(const std::string& utf8);
std::string from_cp932(const Bytes& sjis);

// Readable form of bytes for assertion messages.
std::string hex(const Bytes& b, std::size_t limit = 64);

}  // namespace qmtest
