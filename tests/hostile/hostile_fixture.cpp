/*
 * Stages directories of awkward files, runs a tool there as a child process and compares what it
 * leaves with what was there before. A snapshot turns a directory tree into a map from relative
 * name to owner, mode, type, links, ACL and bytes, so that two states compare as values. ToolRun
 * forks the tool in its constructor, read_some gathers its two output pipes, and wait reaps it;
 * one deadline, counted from construction, bounds both the reading and the waiting. The journal
 * helpers record identity and digest of work and target files, so these must be in place before
 * the entries are built.
 */
#include "hostile_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "converter/set_journal.h"
#include "system_file_services.h"

namespace hostile {

using qmconv::encode_set_journal;

bool is_root() { return ::geteuid() == 0; }

// A file that cannot be opened gives no bytes, the same result as an empty one.
Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

namespace {

// Calls itself for each directory, with `rel` growing from the empty string: file a in directory
// sub is entered as sub/a, without a leading slash.
void take(const std::string& root, const std::string& rel, Snapshot& s) {
    for (const auto& e : std::filesystem::directory_iterator(root + "/" + rel)) {
        const std::string name = (rel.empty() ? "" : rel + "/") + e.path().filename().string();
        const std::string path = root + "/" + name;
        struct stat st {};
        // lstat describes a symbolic link itself, not its target; an entry that is gone since the
        // listing is left out.
        if (::lstat(path.c_str(), &st) != 0) continue;
        Entry en;
        en.uid = st.st_uid;
        en.gid = st.st_gid;
        en.mode = st.st_mode & 07777;
        // A directory's link count depends on its subdirectories and on the file system, so it is
        // recorded as 0 and never makes two snapshots differ.
        en.links = S_ISDIR(st.st_mode) ? 0 : st.st_nlink;
        char acl[512];
        // A result of 0 or less, as for a file without an ACL, leaves the field empty.
        ssize_t n = ::lgetxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl);
        if (n > 0) en.acl.assign(acl, static_cast<std::size_t>(n));
        if (S_ISREG(st.st_mode)) {
            en.type = 'f';
            en.bytes = read_all(path);
        } else if (S_ISDIR(st.st_mode)) {
            en.type = 'd';
            take(root, name, s);
        } else if (S_ISLNK(st.st_mode)) {
            en.type = 'l';
            en.bytes = std::filesystem::read_symlink(path).string();
            en.mode = 0;
        } else {
            en.type = S_ISFIFO(st.st_mode) ? 'p' : S_ISCHR(st.st_mode) ? 'c' : S_ISSOCK(st.st_mode) ? 's' : '?';
        }
        s[name] = en;
    }
}

}  // namespace

// The directory itself gets no entry: a change of its own mode or time has to be checked apart
// from the snapshot.
Snapshot snapshot(const ScratchDir& dir) {
    Snapshot s;
    take(dir.path(), "", s);
    return s;
}

std::string describe(const Snapshot& s) {
    std::string d;
    for (const auto& [name, e] : s) {
        char line[160];
        std::snprintf(line, sizeof line, "  %s %c %u:%u %04o links %lu acl %zu bytes, %zu bytes\n", name.c_str(),
                      e.type, e.uid, e.gid, e.mode, static_cast<unsigned long>(e.links), e.acl.size(), e.bytes.size());
        d += line;
    }
    return d;
}

// ---- making files ----------------------------------------------------------

void must(bool ok, const std::string& what) {
    // errno is read here, so the call being checked has to be the last one that set it.
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Giving a file to another user needs root. The closing chmod is not narrowed by the umask, so the
// file ends with exactly `mode`.
void write_file(const ScratchDir& dir, const std::string& name, const Bytes& bytes, unsigned mode, uid_t uid,
                gid_t gid) {
    dir.write(name, bytes, mode);
    must(::chown((dir / name).c_str(), uid, gid) == 0, "chown " + name);
    must(::chmod((dir / name).c_str(), mode) == 0, "chmod " + name);  // after chown: set-id bits stay
}

void make_special(const ScratchDir& dir, const std::string& name, char type) {
    const std::string path = dir / name;
    switch (type) {
    case 'p':
        must(::mkfifo(path.c_str(), 0644) == 0, "mkfifo");
        break;
    case 'c':
        must(::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0, "mknod");  // like /dev/null
        break;
    case 'd':
        must(::mkdir(path.c_str(), 0755) == 0, "mkdir");
        break;
    case 's': {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Strictly less, since strcpy also writes the terminating zero: a path as long as the
        // array would run one byte over.
        must(path.size() < sizeof addr.sun_path, "socket path length");
        std::strcpy(addr.sun_path, path.c_str());
        // bind makes the socket's name in the file system, and the name stays when the descriptor
        // is closed.
        must(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
        ::close(fd);
        break;
    }
    // The target is a relative name, looked up beside the link: x points to x.target. symlink does
    // not need the target to exist, so the caller makes it where it matters.
    case 'l':
        // A link to a file that holds what the name would: refused all the same.
        must(::symlink((name + ".target").c_str(), path.c_str()) == 0, "symlink");
        break;
    default:
        throw std::runtime_error("unknown type");
    }
}

// Rule and path stand in single quotes for the shell, so neither may contain one.
void set_acl(const ScratchDir& dir, const std::string& name, const std::string& acl) {
    const std::string cmd = "setfacl -m '" + acl + "' '" + (dir / name) + "'";
    must(std::system(cmd.c_str()) == 0, cmd);
}

plat::FileInfo identity_of(const std::string& path) {
    // As the programs see it: through the file services, every field filled.
    const std::filesystem::path p(path);
    plat::NativeFileServices fs(p.parent_path().string());
    plat::FileInfo info;
    must(fs.ok() && fs.stat(p.filename().string(), info), "stat " + path);
    return info;
}

plat::ContentDigest digest_of_file(const std::string& path) {
    const Bytes bytes = read_all(path);
    return plat::digest_of(bytes.data(), bytes.size());
}

// ---- the system's own tools -------------------------------------------------

bool shell(const std::string& command, std::string* out) {
    FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return false;
    char buf[256];
    std::string text;
    while (std::fgets(buf, sizeof buf, p) != nullptr) text += buf;
    // The output has been read to its end by now, so the command cannot block on a full pipe while
    // pclose waits for it. The result is 0 only for a normal exit with status 0.
    const bool ok = ::pclose(p) == 0;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (out != nullptr) *out = text;
    return ok;
}

// `source` goes unquoted because it carries options too, such as "-t tmpfs -o size=6m tmpfs". A
// mount that fails does not throw; the caller asks mounted() and can skip the test.
Mount::Mount(const std::string& source, const std::string& at) : at_(at) {
    mounted_ = shell("mount " + source + " '" + at + "'");
}

void Mount::unmount() {
    // Lazily: a run the test stopped may still hold the directory open.
    if (mounted_) shell("umount -l '" + at_ + "'");
    // Cleared whatever umount returned, so a second call does nothing.
    mounted_ = false;
}

// ---- running a tool --------------------------------------------------------

namespace {

// In a wait for a lock: blocked in flock(2), or pausing between tries of
// one that would block (a run sleeps nowhere else).
bool in_flock(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    // While the process is running and not blocked, the file holds a word instead of a number; the
    // read then fails and the answer is no.
    if (!(in >> number)) return false;
    return number == SYS_flock || number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

}  // namespace

ToolRun::ToolRun(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                 const RunOptions& options)
    : deadline_(std::chrono::steady_clock::now() + options.deadline) {
    // Built before the fork: the child makes only system calls until its exec.
    std::vector<std::string> env_strings = qmtest::environment_with_locale(options.locale);
    // These pointers lead into env_strings, which must neither change nor go away before the exec.
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Close-on-exec, so that a program started meanwhile by another thread
    // does not hold these pipes open.
    int out[2], err[2];
    must(::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0, "pipe");
    const Limits limits = options.limits;
    const uid_t uid = options.as;
    pid_ = ::fork();
    must(pid_ >= 0, "fork");
    // dup2 leaves descriptors 1 and 2 without close-on-exec, so they survive the exec while the
    // original pipe ends close. In the child, status 126 means that a step before the exec failed,
    // 127 that the exec did.
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        const rlimit fsize{limits.file_size, limits.file_size};
        const rlimit as{limits.address_space, limits.address_space};
        if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0 || ::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(126);
        if (uid != 0) {
            const gid_t gid = OTHER_GID;
            // The order matters: once the user ID is given up, the process may no longer change
            // its groups. Setting real, effective and saved IDs together leaves no way back to
            // root. The group is OTHER_GID whichever user is asked for.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
                ::_exit(126);
        }
        // The signals the programs clean up on come with their default
        // action, whatever the test was started with.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
        // The signal mask is inherited through fork and exec, so a signal blocked in the test
        // would stay blocked in the tool.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // With the parent's write ends closed, these give end of file once every process holding the
    // other ends has closed them.
    out_ = out[0];
    err_ = err[0];
    // Without a reader, the tool's writes raise SIGPIPE or fail with EPIPE. The value -1 makes
    // wait skip the reading and go straight to reaping.
    if (options.closed_output) {
        ::close(out_);
        ::close(err_);
        out_ = err_ = -1;
    }
}

ToolRun::~ToolRun() {
    // Still positive only if wait has not reaped the tool, which is then killed so that no process
    // outlives the test.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, err_})
        if (fd >= 0) ::close(fd);
}

// Returns false only when the deadline has passed. A poll that times out or is interrupted returns
// true, and the next call looks at the clock again. poll ignores a negative descriptor, so a pipe
// already closed drops out by itself.
bool ToolRun::read_some() {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    // The cast cuts to whole milliseconds: 0.7 ms left becomes 0 and counts as passed.
    if (left.count() <= 0) return false;
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) return true;
    char buf[4096];
    for (auto& f : fds) {
        if (f.fd < 0 || f.revents == 0) continue;
        // A reference to the member, so that the -1 below marks the pipe as closed for later
        // calls.
        int& fd = &f == &fds[0] ? out_ : err_;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            (fd == out_ ? ran_.out : ran_.err).append(buf, static_cast<std::size_t>(n));
        } else {
            ::close(fd);
            fd = -1;
        }
    }
    return true;
}

// False if the deadline passes or both pipes close before a whole line has come. What was read
// stays in ran_, so wait still returns the full output.
bool ToolRun::read_until_err_line() {
    while (ran_.err.find('\n') == std::string::npos && (out_ >= 0 || err_ >= 0))
        if (!read_some()) return false;
    return ran_.err.find('\n') != std::string::npos;
}

Ran ToolRun::wait() {
    while (out_ >= 0 || err_ >= 0) {
        if (!read_some()) {
            ran_.hung = true;  // blocked, say on a FIFO
            ::kill(pid_, SIGKILL);
            break;
        }
    }
    int ws = 0;
    for (;;) {
        // A tool can close its outputs and go on running, so it is polled each millisecond until
        // the deadline. Once it has been sent SIGKILL, the call may block, as the end is certain
        // to come.
        if (::waitpid(pid_, &ws, ran_.hung ? 0 : WNOHANG) == pid_) break;
        if (std::chrono::steady_clock::now() >= deadline_) {
            ran_.hung = true;
            ::kill(pid_, SIGKILL);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The number may now belong to another process, which the destructor must not kill.
    pid_ = -1;
    if (WIFEXITED(ws)) ran_.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) ran_.signal = WTERMSIG(ws);
    return ran_;
}

Ran run_tool(const std::string& program, const std::vector<std::string>& args, const std::string& cwd, uid_t uid,
             Limits limits, const std::function<void()>& meanwhile) {
    RunOptions options;
    options.as = uid;
    options.limits = limits;
    ToolRun run(program, args, cwd, options);
    if (meanwhile) {
        // At most 500 pauses of 10 ms, about 5 s; `meanwhile` then runs whether or not the tool
        // was seen waiting. The pipes are not read during this time.
        for (int i = 0; i < 500 && !in_flock(run.pid()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        meanwhile();
    }
    return run.wait();
}

// The expected state is the snapshot from before the run with the listed edits. For a changed file
// only the bytes are replaced, so its owner, mode, links and ACL must come out as they were. A
// removed name must have existed, while a swept one may have been missing already.
void expect_run(const ScratchDir& dir, const Expected& e) {
    Snapshot expected = snapshot(dir);
    for (const auto& [name, bytes] : e.changed) {
        ASSERT_TRUE(expected.count(name)) << name;
        expected[name].bytes = bytes;
    }
    for (const auto& name : e.removed) ASSERT_EQ(expected.erase(name), 1U) << name;
    for (const auto& name : e.swept) expected.erase(name);
    const Ran r = run_tool(e.tool, {e.arg}, dir.path(), e.as);
    EXPECT_FALSE(r.hung) << "the run blocked";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, e.status);
    EXPECT_EQ(r.out, e.out) << qmtest::from_cp932(r.out);
    EXPECT_EQ(r.err, "");
    const Snapshot left = snapshot(dir);
    EXPECT_TRUE(left == expected) << "left:\n" << describe(left) << "expected:\n" << describe(expected);
}

void write_set(const ScratchDir& dir) {
    for (const auto& [name, bytes] : SET.old_files) write_file(dir, name, bytes);
}

// Entries follow the order of SET_WORK_FILES. Every work and target file must exist, as
// identity_of throws for a missing one, so this comes before any rename.
std::vector<JournalEntry> set_journal_entries(const ScratchDir& dir, const std::string& base) {
    std::vector<JournalEntry> entries;
    for (const auto& [ext, work] : SET_WORK_FILES) {
        const std::string target = base + "." + ext;
        entries.push_back({work, target, identity_of(dir / work), identity_of(dir / target), digest_of_file(dir / work),
                           digest_of_file(dir / target)});
    }
    return entries;
}

void write_journal(const ScratchDir& dir, const std::vector<JournalEntry>& entries, uid_t owner) {
    write_file(dir, "QMCV_SET.$$$", encode_set_journal(entries), 0600, owner, owner);
}

// Each index is handed out once, but trials overlap and end in no fixed order, so what they share
// needs its own protection. An exception leaving `trial` would end the whole program, since it is
// thrown in a thread.
void in_parallel(std::size_t count, const std::function<void(std::size_t)>& trial) {
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) trial(i);
    };
    // Between 2 and 8 threads: 16 processors give 8, and an unknown count, reported as 0, gives 2.
    const unsigned n = std::max(2U, std::min(8U, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < n; ++i) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
}

// Twelve faults give five detailed failures and one with the total.
void report_faults(const std::string& what, const std::vector<std::string>& faults) {
    for (std::size_t i = 0; i < faults.size() && i < 5; ++i) ADD_FAILURE() << what << ", " << faults[i];
    EXPECT_TRUE(faults.empty()) << what << ": " << faults.size() << " faults";
}

// Lays out a commit stopped after `renamed` of its renames, which may be from 0 to the number of
// work files. With 1, the first target holds the new bytes and its work name is gone, while the
// others still have old target and work file side by side. The entries are taken before the
// renames, so the journal describes the files as they stood when the commit began.
void lay_stopped_commit(const ScratchDir& dir, int renamed, uid_t owner, const std::string& base) {
    const idxtest::IndexSet set = idxtest::index_set(2, base);
    for (const auto& [name, bytes] : set.old_files) write_file(dir, name, bytes, 0644, owner, owner);
    for (const auto& [ext, work] : SET_WORK_FILES)
        write_file(dir, work, set.new_files.at(base + "." + ext), 0644, owner, owner);
    const std::vector<JournalEntry> entries = set_journal_entries(dir, base);
    for (int i = 0; i < renamed; ++i) {
        const JournalEntry& e = entries[static_cast<std::size_t>(i)];
        must(::rename((dir / e.work).c_str(), (dir / e.target).c_str()) == 0, "rename " + e.work);
    }
    write_journal(dir, entries, owner);
}

void stopped_after_first_rename(const ScratchDir& dir) { lay_stopped_commit(dir, 1); }

// The sticky bit lets everyone create files here, but only a file's owner, the directory's owner
// or root rename or remove them.
void share(const ScratchDir& dir) { must(::chmod(dir.path().c_str(), 01777) == 0, "chmod " + dir.path()); }

// Covers the top level only. A file rewritten in place keeps its number; one replaced by a rename
// shows the number of the file that took its name.
std::map<std::string, ino_t> inodes(const ScratchDir& dir) {
    std::map<std::string, ino_t> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0) out[e.path().filename().string()] = st.st_ino;
    }
    return out;
}

}  // namespace hostile
