// File helpers shared by the end-to-end benchmarks and durable_copy: synced
// copies, durable replacements, directory syncs, running a program, timing
// and medians. Any failure ends the
// benchmark with a message: a figure measured on a broken run means nothing.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

[[noreturn]] inline void die(const std::string& what) {
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what.c_str(), std::strerror(errno));
    std::exit(1);
}

// How a copy gets its bytes to the disk. plain: one fsync at the end.
// streaming: the writeback of every WRITEBACK_STEP bytes written is started
// at once, as the programs' work files do, so the final fsync has less left.
enum class CopyMode { plain, streaming };
constexpr std::size_t COPY_BUFFER = 1 << 20;
constexpr std::uint64_t WRITEBACK_STEP = 4 << 20;

// Copies `from` to `to` through a 1 MiB buffer and fsyncs `to`.
inline void copy_synced(const std::string& from, const std::string& to, CopyMode mode = CopyMode::plain) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) die("open " + from);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) die("create " + to);
    static std::vector<char> buf(COPY_BUFFER);
    std::uint64_t written = 0, writeback_from = 0;
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) die("read " + from);
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) die("write " + to);
            done += w;
        }
        written += static_cast<std::uint64_t>(n);
        if (mode == CopyMode::streaming && written - writeback_from >= WRITEBACK_STEP) {
            if (::sync_file_range(out, static_cast<off_t>(writeback_from), static_cast<off_t>(written - writeback_from),
                                  SYNC_FILE_RANGE_WRITE) != 0)
                die("sync_file_range " + to);
            writeback_from = written;
        }
    }
    if (::fsync(out) != 0) die("fsync " + to);
    ::close(out);
    ::close(in);
}

// Replaces `target` by a copy of `from`: copied to `target`.tmp, fsynced
// and renamed over `target`. Syncing the directory is left to the caller,
// so that one sync can make several replacements durable.
inline void replace_synced(const std::string& from, const std::string& target, CopyMode mode) {
    const std::string tmp = target + ".tmp";
    copy_synced(from, tmp, mode);
    if (::rename(tmp.c_str(), target.c_str()) != 0) die("rename " + tmp);
}

inline void sync_dir(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) die("fsync " + dir);
    ::close(fd);
}

// Runs `argv` (argv[0] is the program's path) in the directory `cwd` with
// the environment `envp` (nullptr: this process's own); returns its exit
// status, or -1 if it did not exit.
inline int run_program(std::vector<std::string> argv, const std::string& cwd = {}, char* const* envp = nullptr) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp ? envp : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        errno = err;
        die("spawn " + argv[0]);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) die("wait for " + argv[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace bench
