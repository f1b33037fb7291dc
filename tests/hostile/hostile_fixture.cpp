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

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "converter/set_journal.h"

namespace hostile {

using qmconv::encode_set_journal;
using qmconv::JournalEntry;

bool is_root() { return ::geteuid() == 0; }

Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

namespace {

void take(const std::string& root, const std::string& rel, Snapshot& s) {
    for (const auto& e : std::filesystem::directory_iterator(root + "/" + rel)) {
        const std::string name = (rel.empty() ? "" : rel + "/") + e.path().filename().string();
        const std::string path = root + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        Entry en;
        en.uid = st.st_uid;
        en.gid = st.st_gid;
        en.mode = st.st_mode & 07777;
        en.links = S_ISDIR(st.st_mode) ? 0 : st.st_nlink;
        char acl[512];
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
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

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
        must(path.size() < sizeof addr.sun_path, "socket path length");
        std::strcpy(addr.sun_path, path.c_str());
        must(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
        ::close(fd);
        break;
    }
    case 'l':
        // A link to a file that holds what the name would: refused all the same.
        must(::symlink((name + ".target").c_str(), path.c_str()) == 0, "symlink");
        break;
    default:
        throw std::runtime_error("unknown type");
    }
}

void set_acl(const ScratchDir& dir, const std::string& name, const std::string& acl) {
    const std::string cmd = "setfacl -m '" + acl + "' '" + (dir / name) + "'";
    must(std::system(cmd.c_str()) == 0, cmd);
}

plat::FileInfo identity_of(const std::string& path) {
    struct stat st {};
    must(::lstat(path.c_str(), &st) == 0, "lstat " + path);
    plat::FileInfo i;
    i.dev = st.st_dev;
    i.ino = st.st_ino;
    i.size = static_cast<std::uint64_t>(st.st_size);
    i.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return i;
}

// ---- running a tool --------------------------------------------------------

namespace {

bool in_flock(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return (in >> number) && number == SYS_flock;
}

}  // namespace

Ran run_tool(const std::string& program, const std::vector<std::string>& args, const std::string& cwd, uid_t uid,
             Limits limits, const std::function<void()>& meanwhile) {
    // Messages in the catalogue's bytes, whatever the locale of the test run;
    // the environment is built before the fork.
    std::vector<std::string> env_strings = qmtest::environment_with_locale("C");
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2], err[2];
    must(::pipe(out) == 0 && ::pipe(err) == 0, "pipe");
    pid_t pid = ::fork();
    must(pid >= 0, "fork");
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        const rlimit fsize{limits.file_size, limits.file_size};
        const rlimit as{limits.address_space, limits.address_space};
        if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0 || ::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(126);
        if (uid != 0) {
            const gid_t gid = OTHER_GID;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
                ::_exit(126);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (meanwhile) {
        for (int i = 0; i < 500 && !in_flock(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        meanwhile();
    }
    Ran r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int open_fds = 2;
    char buf[4096];
    while (open_fds > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.hung = true;  // blocked, say on a FIFO
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        for (auto& f : fds) {
            if (f.fd < 0 || f.revents == 0) continue;
            ssize_t n = ::read(f.fd, buf, sizeof buf);
            if (n > 0) {
                (&f == &fds[0] ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(f.fd);
                f.fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
    return r;
}

void expect_run(const ScratchDir& dir, const Expected& e) {
    Snapshot expected = snapshot(dir);
    for (const auto& [name, bytes] : e.changed) {
        ASSERT_TRUE(expected.count(name)) << name;
        expected[name].bytes = bytes;
    }
    for (const auto& name : e.removed) ASSERT_EQ(expected.erase(name), 1U) << name;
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

// The state a run stopped right after the first rename of the set leaves:
// MEMO.IDX new, the other members old beside their work files, and the
// journal with every identity recorded.
void stopped_after_first_rename(const ScratchDir& dir) {
    write_set(dir);
    const plat::FileInfo old_idx = identity_of(dir / "MEMO.IDX");
    write_file(dir, "MEMO.IDX", SET.new_files.at("MEMO.IDX"));  // a new inode: the work file renamed
    write_file(dir, "QMCV_USF.$$$", SET.new_files.at("MEMO.USF"), 0644);
    write_file(dir, "QMCV_GPI.$$$", SET.new_files.at("MEMO.GPI"), 0644);
    const std::vector<JournalEntry> entries = {
        {"QMCV_IDX.$$$", "MEMO.IDX", identity_of(dir / "MEMO.IDX"), old_idx},
        {"QMCV_USF.$$$", "MEMO.USF", identity_of(dir / "QMCV_USF.$$$"), identity_of(dir / "MEMO.USF")},
        {"QMCV_GPI.$$$", "MEMO.GPI", identity_of(dir / "QMCV_GPI.$$$"), identity_of(dir / "MEMO.GPI")},
    };
    write_file(dir, "QMCV_SET.$$$", encode_set_journal(entries), 0600);
}

// A journal naming root's file as the target of a work file, every
// identity in it true, owned by `owner`, in a sticky world-writable

}  // namespace hostile
