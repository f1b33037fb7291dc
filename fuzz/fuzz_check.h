// What every fuzz target checks after each input, and the small helpers the
// targets share. A broken promise aborts, so that libFuzzer keeps the input.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/console.h"
#include "platform/forwarding_file_services.h"
#include "platform/testing/fault_file_services.h"
#include "platform/testing/memory_file_services.h"
#include "platform/testing/thread_safe_file_services.h"
#include "throwing_new.h"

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

// The choices an input makes besides its files' bytes (names, buffer size,
// which operation fails or stops the run), taken from its first bytes, one
// field each, so that the fuzzer can change one without the others. A short
// input reads as zeros past its end.
class Choices {
public:
    Choices(const std::string& input, std::size_t size) : bytes_(input.substr(0, size)) { bytes_.resize(size, '\0'); }
    unsigned byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }
    unsigned bits(std::size_t at, unsigned shift, unsigned width) const {
        return (byte(at) >> shift) & ((1U << width) - 1);
    }
    unsigned word(std::size_t at) const { return byte(at) | byte(at + 1) << 8; }
    // An operation among the `count` of a clean run (count > 0), by the word
    // at `at`: counted from the first, or with bit 15 set from the last (0x8000
    // the last, 0x8001 the one before), so that the commit at the end of a run
    // lies a few values away whatever the files' sizes.
    long operation(std::size_t at, long count) const {
        const unsigned w = word(at);
        const long back = static_cast<long>(w & 0x7FFF) % count;
        return (w & 0x8000) ? count - back : 1 + static_cast<long>(w) % count;
    }

private:
    std::string bytes_;
};

// The error numbers a failed operation may give, by four choice bits: the
// common ones and every one the code tells apart (no such file, the name
// taken, no links or no exchange on this file system, a full disk or
// quota, a lock held elsewhere, too many open files). 0 picks EIO.
inline constexpr int FAULT_ERRORS[16] = {EIO,    ENOSPC, EEXIST, EPERM,       EOPNOTSUPP, ENOENT, EINVAL, ENOSYS,
                                         EMLINK, EDQUOT, EACCES, EWOULDBLOCK, EROFS,      EMFILE, ENFILE, EFBIG};

// Ends a run that was stopped partway as the choice byte at `at` says: when
// its bit 7 is set the power is lost, the unsynced changes numbered by its
// bits 0-5 surviving and file data too when bit 6 is set; otherwise only
// the process is gone.
inline void end_stopped_run(plat::MemoryFileServices& disk, const Choices& c, std::size_t at) {
    if (c.bits(at, 7, 1) == 0) {
        disk.end_processes();
        return;
    }
    std::set<std::size_t> kept;
    for (unsigned i = 0; i < 6; ++i) {
        if (c.bits(at, i, 1)) kept.insert(i);
    }
    disk.lose_power(kept, c.bits(at, 6, 1) != 0);
}

inline bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every stream closed, and every lock taken released.
inline void require_clean(const plat::MemoryFileServices& fs) {
    require(fs.open_handles() == 0, "a file handle was left open");
    require(fs.locks_taken() == fs.locks_released(), "a directory lock was left held");
}

// The last part of a path: the name within its directory.
inline std::string leaf_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Passes every call on to a disk in memory and checks, as each call that
// removes or replaces a name is made, that it touches no file of another
// user; and, given the tool's work names, that every remove is of a work
// name and every rename or exchange has a work name on one side (a work
// file put in place, or the old file it swapped out).
class GuardedFileServices final : public plat::ForwardingFileServices {
public:
    GuardedFileServices(plat::MemoryFileServices& mem, const std::set<std::string>* work_names)
        : ForwardingFileServices(mem), mem_(mem), work_names_(work_names) {}

    bool remove(const std::string& path) override {
        require_ours(path);
        require(is_work_name(path), "a name that is not a work file was removed");
        return ForwardingFileServices::remove(path);
    }
    bool rename(const std::string& from, const std::string& to) override {
        require_ours(from);
        require_ours(to);
        require(is_work_name(from), "a file other than a work file was renamed");
        return ForwardingFileServices::rename(from, to);
    }
    bool rename_noreplace(const std::string& from, const std::string& to) override {
        require_ours(from);
        require_ours(to);
        require(is_work_name(from), "a file other than a work file was renamed");
        return ForwardingFileServices::rename_noreplace(from, to);
    }
    bool exchange(const std::string& a, const std::string& b) override {
        require_ours(a);
        require_ours(b);
        require(is_work_name(a) || is_work_name(b), "two names neither of them a work file were exchanged");
        return ForwardingFileServices::exchange(a, b);
    }

private:
    // A work name, or a backup's (NAME~), which a run removes when it
    // replaced nothing.
    bool is_work_name(const std::string& path) const {
        const std::string leaf = leaf_of(path);
        // A backup, or the work file a backup copy is written under first.
        const auto backup = [](const std::string& n) { return !n.empty() && n.back() == '~'; };
        const std::string copy_suffix = ".$$$";
        const bool backup_copy = leaf.size() > copy_suffix.size() &&
                                 leaf.compare(leaf.size() - copy_suffix.size(), copy_suffix.size(), copy_suffix) == 0 &&
                                 backup(leaf.substr(0, leaf.size() - copy_suffix.size()));
        return work_names_ == nullptr || work_names_->count(leaf) != 0 || backup(leaf) || backup_copy;
    }
    void require_ours(const std::string& path) const {
        plat::FileAttributes attrs;
        if (mem_.attributes_of(path, attrs))
            require(attrs.uid == mem_.effective_user(), "a file of another user was removed or renamed over");
    }

    plat::MemoryFileServices& mem_;
    const std::set<std::string>* work_names_;
};

// The files on `mem` that belong to another user, by name.
inline Files files_of_others(plat::MemoryFileServices& mem) {
    Files others;
    for (const auto& [name, bytes] : mem.files()) {
        plat::FileAttributes attrs;
        if (mem.attributes_of(name, attrs) && attrs.uid != mem.effective_user()) others[name] = bytes;
    }
    return others;
}

// What one run of a tool left.
struct Outcome {
    int status = 0;
    std::string out;
    Files files;
    long operations = 0;
    bool remove_failed = false;    // a failed delete may leave the work file it was to delete
    bool sync_dir_failed = false;  // the operation made to fail was a directory sync
    std::string failed;            // the operation made to fail, or empty
    int error = 0;                 // and the error number it gave
    long allocations = 0;          // made by new during the run
    bool new_threw = false;        // the allocation chosen to fail threw
};

// A failed stat that said "no such file" of a name that may be there: the
// run may then act as if it were not, as it would on such a system.
inline bool stat_lied(const Outcome& o) { return o.failed == "stat" && o.error == ENOENT; }

// How the services of a run are put together, beside the operation that
// fails or stops it.
struct RunOptions {
    // Thread-safe services around the fault services: the run reads ahead,
    // writes behind and syncs on threads of its own, as on a real system.
    bool threads = false;
    // The error number of the failed operation; a stop fails with EIO.
    int error = EIO;
    // The allocation by new that throws std::bad_alloc (0: none).
    long throw_at = 0;
};

// Runs a tool (`run(fs, console)`, returning its exit status) over the files
// of `mem`, with operation `fail_at` made to fail (0: none), or with it and
// every later one failing when `stop` (a machine stopped there), and
// collects what it printed and left; every handle and lock must be released,
// and every file of another user stays as it was (given the tool's work
// names, only those and backups are removed). The services are, from the
// tool down: the uncounted layer (throwing_new.h), the thread-safe services
// when `options` asks, the fault services, the guard, the disk in memory.
template <class Run>
Outcome run_tool(plat::MemoryFileServices& mem, long fail_at, Run run, bool stop = false,
                 const std::set<std::string>* work_names = nullptr, const RunOptions& options = {}) {
    const Files others = files_of_others(mem);
    GuardedFileServices guarded(mem, work_names);
    plat::FaultFileServices fs(guarded);
    if (stop) {
        fs.stop_at(fail_at);
    } else {
        fs.fail_at(fail_at);
        fs.fail_with(options.error);
    }
    std::optional<plat::ThreadSafeFileServices> threads;
    if (options.threads) threads.emplace(fs);
    UncountedFileServices tool_fs(threads ? static_cast<plat::FileServices&>(*threads) : fs);
    plat::StringConsole con;
    Outcome o;
    context = "during a run with operation " + std::to_string(fail_at) +
              (stop ? " stopping it" : " failing with errno " + std::to_string(options.error)) +
              (options.threads ? ", on threads" : "") +
              (options.throw_at ? ", allocation " + std::to_string(options.throw_at) + " throwing" : "");
    {
        const ArmedNew armed(options.throw_at);
        o.status = run(tool_fs, con);
        o.allocations = ThrowingNew::requests;
        o.new_threw = ThrowingNew::thrown;
    }
    o.out = con.text;
    o.files = mem.files();
    o.operations = fs.operations();
    o.remove_failed = fs.failed_operation() == "remove";
    o.sync_dir_failed = fs.failed_operation() == "sync_dir";
    o.failed = fs.failed_operation();
    o.error = stop ? EIO : options.error;
    context = describe(fs.failed_operation().empty() ? "clean run"
                                                     : ((stop ? "stopped at " : "failed ") + fs.failed_operation() +
                                                        (stop ? "" : " (errno " + std::to_string(options.error) + ")"))
                                                           .c_str(),
                       o.status, o.files) +
              (options.threads ? " (on threads)" : "") + (o.new_threw ? " (new threw)" : "") + "\nprinted: " + o.out;
    require_clean(mem);
    require(files_of_others(mem) == others, "a file of another user was changed or removed");
    return o;
}

}  // namespace fuzzcheck
