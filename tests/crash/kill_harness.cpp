#include "kill_harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>  // RENAME_EXCHANGE
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace crash {

namespace {

// What the child needs for its exec, made before the vfork.
struct ChildArgs {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* dir;
    bool traced;
    const char* output;  // where standard output and error go; null: nowhere
};

[[noreturn]] void exec_child(const ChildArgs* a) {
    int null = a->output != nullptr ? ::open(a->output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                                    : ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(a->dir) != 0) ::_exit(126);
    // The signals the tools clean up on come with their default action,
    // even where the test was started ignoring them.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
    if (a->traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
    ::execve(a->program, a->argv, a->envp);
    ::_exit(127);
}

// vfork, not fork: the test process holds tens of megabytes per thread, and
// copying its page tables hundreds of times (with the copy-on-write faults
// that follow in the other threads) would cost more than the runs
// themselves. The child makes only system calls before its exec.
[[gnu::noinline]] pid_t start_child(const ChildArgs* a) {
    pid_t pid = ::vfork();
    if (pid == 0) exec_child(a);
    return pid;
}

// Starts the tool with its output discarded; a traced child stops at its
// exec for the parent to take over.
pid_t spawn(const Tool& tool, const std::string& cwd, bool traced, const char* output = nullptr) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.program.c_str()));
    for (const auto& a : tool.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The leak checker of a sanitizer build cannot run under a tracer; the
    // untraced runs keep it.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string var(*e);
        if (var.rfind("ASAN_OPTIONS=", 0) == 0 || (output != nullptr && var.rfind("LC_ALL=", 0) == 0)) continue;
        env_strings.push_back(var);
    }
    // Output that is kept shows the messages in the catalogue's own bytes.
    if (output != nullptr) env_strings.emplace_back("LC_ALL=C");
    const char* asan = std::getenv("ASAN_OPTIONS");
    env_strings.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    const ChildArgs args{tool.program.c_str(), argv.data(), traced ? envp.data() : environ,
                         cwd.c_str(),          traced,      output};
    pid_t pid = start_child(&args);
    if (pid < 0) throw std::runtime_error("vfork failed");
    return pid;
}

Ending reap(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    Ending e;
    e.killed = WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
    e.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    e.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return e;
}

bool is_rename(long nr) {
#ifdef SYS_rename
    if (nr == SYS_rename) return true;
#endif
#ifdef SYS_renameat2
    if (nr == SYS_renameat2) return true;
#endif
    return nr == SYS_renameat;
}

bool is_link(long nr) {
#ifdef SYS_link
    if (nr == SYS_link) return true;
#endif
    return nr == SYS_linkat;
}

// The system calls that touch no file and whose number and place vary
// from run to run with how threads meet: waits between threads (the
// program's own, or those a sanitizer's leak check starts at exit), and the
// mapping of memory, which a sanitizer's allocator does on whichever thread
// first finds its pool empty.
bool uncounted(long nr) {
    switch (nr) {
    case SYS_futex:
    case SYS_sched_yield:
    case SYS_mmap:
    case SYS_munmap:
    case SYS_mprotect:
    case SYS_madvise:
    case SYS_mremap:
    case SYS_brk:
        return true;
    default:
        return false;
    }
}

// Whether the traced child stands at the entry to, or the return from, such
// a call. Those stops are not counted, so that stop k is the same system
// call in every run.
bool at_uncounted_stop(pid_t pid, bool& in_uncounted) {
    __ptrace_syscall_info info{};
    const long got = ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
    if (got <= 0) return false;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        in_uncounted = uncounted(static_cast<long>(info.entry.nr));
        return in_uncounted;
    }
    const bool was = in_uncounted;
    in_uncounted = false;
    return was;
}

// Follows a traced child from stop to stop. `at_stop` is called with each
// stop's number and returns false to kill the child there.
template <typename AtStop>
Ending follow(pid_t pid, AtStop at_stop) {
    int st = 0;
    if (::waitpid(pid, &st, 0) < 0 || !WIFSTOPPED(st)) throw std::runtime_error("traced child did not stop");
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    long stop = 0;
    int pass_signal = 0;
    bool in_uncounted = false;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, pass_signal) != 0) throw std::runtime_error("ptrace failed");
        pass_signal = 0;
        if (::waitpid(pid, &st, 0) < 0) throw std::runtime_error("waitpid failed");
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            Ending e;
            e.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            e.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
            return e;
        }
        if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
            pass_signal = WSTOPSIG(st);
            continue;
        }
        if (at_uncounted_stop(pid, in_uncounted)) continue;
        if (!at_stop(pid, ++stop)) {
            ::kill(pid, SIGKILL);
            return reap(pid);
        }
    }
}

}  // namespace

Ending run_killed_after(const Tool& tool, const std::string& cwd, std::chrono::microseconds delay) {
    pid_t pid = spawn(tool, cwd, false);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    return reap(pid);
}

Ending run_killed_at_stop(const Tool& tool, const std::string& cwd, long stop) {
    pid_t pid = spawn(tool, cwd, true);
    return follow(pid, [stop](pid_t, long n) { return n < stop; });
}

Ending run_signalled_at_stop(const Tool& tool, const std::string& cwd, long stop, int signo) {
    pid_t pid = spawn(tool, cwd, true);
    return follow(pid, [stop, signo](pid_t p, long n) {
        if (n == stop) ::kill(p, signo);
        return true;
    });
}

Ending run_held_at_first_exchange(const Tool& tool, const std::string& cwd, const std::string& output,
                                  const std::function<void(bool entry)>& held) {
    pid_t pid = spawn(tool, cwd, true, output.c_str());
    bool entered = false;
    bool done = false;
    return follow(pid, [&](pid_t p, long) {
        if (done) return true;
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, p, sizeof info, &info) <= 0) return true;
        if (!entered && info.op == PTRACE_SYSCALL_INFO_ENTRY) {
#ifdef SYS_renameat2
            if (static_cast<long>(info.entry.nr) == SYS_renameat2 && (info.entry.args[4] & RENAME_EXCHANGE) != 0) {
                entered = true;
                held(true);
            }
#endif
        } else if (entered && info.op == PTRACE_SYSCALL_INFO_EXIT) {
            done = true;
            held(false);
        }
        return true;
    });
}

Trace trace_run(const Tool& tool, const std::string& cwd) {
    Trace t;
    pid_t pid = spawn(tool, cwd, true);
    Ending e = follow(pid, [&t](pid_t p, long n) {
        t.stops = n;
        __ptrace_syscall_info info{};
        long got = ::ptrace(PTRACE_GET_SYSCALL_INFO, p, sizeof info, &info);
        if (got <= 0 || info.op != PTRACE_SYSCALL_INFO_ENTRY) return true;
        const auto nr = static_cast<long>(info.entry.nr);
        if (is_rename(nr)) {
            if (t.first_rename == 0) t.first_rename = n;
            t.last_rename = n;
        }
        if (t.first_link == 0 && is_link(nr)) t.first_link = n;
        return true;
    });
    t.status = e.status;
    return t;
}

int run_to_end(const Tool& tool, const std::string& cwd) { return reap(spawn(tool, cwd, false)).status; }

double run_seconds(const Tool& tool, const std::string& cwd, int& status) {
    auto start = std::chrono::steady_clock::now();
    Ending e = reap(spawn(tool, cwd, false));
    status = e.status;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace crash
