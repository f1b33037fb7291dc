// What every fuzz target checks after each input, and the small helpers the
// targets share. A broken promise aborts, so that libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/console.h"
#include "platform/fault_file_services.h"
#include "platform/memory_file_services.h"

namespace fuzzcheck {

using Files = std::map<std::string, std::string>;

// What the target was checking, printed with a violation.
inline std::string context;

[[noreturn]] inline void violation(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, context.c_str());
    std::abort();
}

// The files left and the run's result, for the report of a violation.
inline std::string describe(const char* run, int status, const std::map<std::string, std::string>& files) {
    std::string d = std::string(run) + ": exit " + std::to_string(status) + ", files:";
    for (const auto& [name, bytes] : files) d += " " + name + " (" + std::to_string(bytes.size()) + " bytes)";
    return d;
}

inline void require(bool ok, const char* what) {
    if (!ok) violation(what);
}

// A number drawn from the input, for choices the input makes besides its
// bytes: which operation fails, which mode the source has.
inline std::uint64_t digest(const std::string& input) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : input) h = (h ^ c) * 1099511628211ULL;
    return h;
}

inline bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every stream closed, and every lock taken released.
inline void require_clean(const plat::MemoryFileServices& fs) {
    require(fs.open_handles() == 0, "a file handle was left open");
    require(fs.locks_taken() == fs.locks_released(), "a directory lock was left held");
}

// What one run of a tool left.
struct Outcome {
    int status = 0;
    std::string out;
    Files files;
    long operations = 0;
    bool remove_failed = false;  // a failed delete may leave the work file it was to delete
    bool sync_dir_failed = false;  // the operation made to fail was a directory sync
};

// Runs a tool (`run(fs, console)`, returning its exit status) over the files
// of `mem`, with operation `fail_at` made to fail (0: none), and collects
// what it printed and left; every handle and lock must be released.
template <class Run>
Outcome run_tool(plat::MemoryFileServices& mem, long fail_at, Run run) {
    plat::FaultFileServices fs(mem);
    fs.fail_at(fail_at);
    plat::StringConsole con;
    Outcome o;
    o.status = run(fs, con);
    o.out = con.text;
    o.files = mem.files();
    o.operations = fs.operations();
    o.remove_failed = fs.failed_operation() == "remove";
    o.sync_dir_failed = fs.failed_operation() == "sync_dir";
    context = describe(fs.failed_operation().empty() ? "clean run" : ("failed " + fs.failed_operation()).c_str(),
                       o.status, o.files);
    require_clean(mem);
    return o;
}

}  // namespace fuzzcheck
