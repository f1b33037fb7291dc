// Runs a command and prints, on standard error, its wall time and the
// processor time it and its threads used (user and system, from wait4's
// rusage), in microseconds, and its peak resident set size in KiB:
//
//   run_timed [-i IN] [-o OUT] COMMAND [ARGS...]
//   -> "wall_us cpu_us user_us sys_us maxrss_kib"
//
// -i and -o give the command IN as standard input and OUT (created or
// truncated) as standard output, outside the time measured. The exit status
// is the command's.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long micros(const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; }

long long now_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

int usage() {
    std::fprintf(stderr, "usage: run_timed [-i IN] [-o OUT] COMMAND [ARGS...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    int in = -1;
    int out = -1;
    while (first + 1 < argc && (std::strcmp(argv[first], "-i") == 0 || std::strcmp(argv[first], "-o") == 0)) {
        const bool input = argv[first][1] == 'i';
        const int fd = input ? ::open(argv[first + 1], O_RDONLY | O_CLOEXEC)
                             : ::open(argv[first + 1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "run_timed: %s: %s\n", argv[first + 1], std::strerror(errno));
            return 2;
        }
        (input ? in : out) = fd;
        first += 2;
    }
    if (first >= argc) return usage();
    const long long t0 = now_us();
    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        if ((in >= 0 && dup2(in, STDIN_FILENO) < 0) || (out >= 0 && dup2(out, STDOUT_FILENO) < 0)) _exit(127);
        execvp(argv[first], argv + first);
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (wait4(pid, &status, 0, &ru) < 0) return 2;
    const long long wall = now_us() - t0;
    const long long user = micros(ru.ru_utime);
    const long long sys = micros(ru.ru_stime);
    std::fprintf(stderr, "%lld %lld %lld %lld %ld\n", wall, user + sys, user, sys, ru.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
