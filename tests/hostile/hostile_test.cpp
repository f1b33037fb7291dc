// Both tools in directories that other users share, with files that are
// not what their names promise, and under resource limits: the real
// binaries, run as root and as a second user. Each case states the exit
// status, the message and every file left: its type, bytes, owner, mode
// and ACL.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <thread>

#include "converter/cfg_fixture.h"
#include "converter/index_fixture.h"
#include "converter/set_journal.h"
#include "widener/wide_fixture.h"

using qmconv::encode_set_journal;
using qmconv::JournalEntry;
using qmtest::Bytes;
using qmtest::ScratchDir;

namespace {

// The second user: nobody, in its own group.
constexpr uid_t OTHER_UID = 65534;
constexpr gid_t OTHER_GID = 65534;

// ---- what a directory holds ----------------------------------------------

struct Entry {
    char type = '?';  // f regular, d directory, l link, p FIFO, c device, s socket
    Bytes bytes;      // a regular file's contents, a link's target
    uid_t uid = 0;
    gid_t gid = 0;
    unsigned mode = 0;  // permission and set-id bits
    Bytes acl;          // system.posix_acl_access, raw
    nlink_t links = 0;

    bool operator==(const Entry& o) const {
        return type == o.type && bytes == o.bytes && uid == o.uid && gid == o.gid && mode == o.mode && acl == o.acl &&
               links == o.links;
    }
};
using Snapshot = std::map<std::string, Entry>;

Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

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

void write_file(const ScratchDir& dir, const std::string& name, const Bytes& bytes, unsigned mode = 0644, uid_t uid = 0,
                gid_t gid = 0) {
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

struct Limits {
    rlim_t file_size = RLIM_INFINITY;
    rlim_t address_space = RLIM_INFINITY;
};

struct Ran {
    int status = -1;  // exit status, or -1
    int signal = 0;   // the signal that ended it, if one did
    bool hung = false;
    Bytes out;
    Bytes err;
};

bool in_flock(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return (in >> number) && number == SYS_flock;
}

// Runs `program` in `cwd` as `uid` (root when 0) under `limits`. `meanwhile`,
// when given, runs while the program is going, once it waits for a lock.
Ran run_tool(const std::string& program, const std::vector<std::string>& args, const std::string& cwd, uid_t uid = 0,
             Limits limits = {}, const std::function<void()>& meanwhile = nullptr) {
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

// ---- the data ---------------------------------------------------------------

const Bytes TEXT = "Hello, shared directory.\r\n";
Bytes widened(const Bytes& text) { return widetest::model_widen(text).out; }
const Bytes CFG_OLD = convtest::cfg_v201();
const Bytes CFG_NEW = convtest::cfg_v300_of(CFG_OLD);
const idxtest::IndexSet SET = idxtest::index_set(2);

Bytes wmsg(const std::string& utf8) { return widetest::printed(utf8); }

// An ASCII name as the converter's messages show it.
std::string upper(std::string name) {
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return name;
}
const Bytes W_SOURCE_OPEN_FAILED = wmsg("ソース・ファイルがオープンできません");
const Bytes W_REPLACE_FAILED = wmsg("ソース・ファイルを更新できません");
const Bytes W_CANNOT_WRITE = wmsg("ソース・ディレクトリに書き込めません");
const Bytes W_WORKFILE_FAILED = wmsg("ワーク・ファイルがつくれません");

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
// directory beside root's R.CFG.
void planted_journal(const ScratchDir& dir, uid_t owner) {
    must(::chmod(dir.path().c_str(), 01777) == 0, "chmod dir");
    write_file(dir, "R.CFG", CFG_OLD);
    write_file(dir, "root.conf", "secret of root\n", 0600);
    write_set(dir);
    write_file(dir, "QMCV_IDX.$$$", "planted bytes\n", 0666, owner, owner);
    const std::vector<JournalEntry> entries = {
        {"QMCV_IDX.$$$", "root.conf", identity_of(dir / "QMCV_IDX.$$$"), identity_of(dir / "root.conf")},
        {"QMCV_USF.$$$", "MEMO.USF", identity_of(dir / "MEMO.USF"), identity_of(dir / "MEMO.USF")},
        {"QMCV_GPI.$$$", "MEMO.GPI", identity_of(dir / "MEMO.GPI"), identity_of(dir / "MEMO.GPI")},
    };
    write_file(dir, "QMCV_SET.$$$", encode_set_journal(entries), 0644, owner, owner);
}

struct Case {
    const char* what;
    const char* tool;
    std::string arg;
    std::function<void(const ScratchDir&)> setup;
    uid_t as;
    int status;
    Bytes out;
    std::map<std::string, Bytes> changed;  // names the run gives new bytes (owner, mode, ACL unchanged)
    std::vector<std::string> removed;      // names the run removes
};

void run_case(const Case& c) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    if (c.as != 0) must(::chmod(dir.path().c_str(), 0777) == 0, "chmod dir");
    c.setup(dir);
    Snapshot expected = snapshot(dir);
    for (const auto& [name, bytes] : c.changed) {
        ASSERT_TRUE(expected.count(name)) << name;
        expected[name].bytes = bytes;
    }
    for (const auto& name : c.removed) ASSERT_EQ(expected.erase(name), 1U) << name;
    const Ran r = run_tool(c.tool, {c.arg}, dir.path(), c.as);
    EXPECT_FALSE(r.hung) << "the run blocked";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out) << qmtest::from_cp932(r.out);
    EXPECT_EQ(r.err, "");
    const Snapshot left = snapshot(dir);
    EXPECT_TRUE(left == expected) << "left:\n" << describe(left) << "expected:\n" << describe(expected);

    // The dry run on the same setup: it ends as the real run did and
    // leaves everything, owners, modes, ACLs and special files included.
    ScratchDir dry_dir;
    if (c.as != 0) must(::chmod(dry_dir.path().c_str(), 0777) == 0, "chmod dir");
    c.setup(dry_dir);
    const Snapshot dry_before = snapshot(dry_dir);
    const Ran dry = run_tool(c.tool, {"-n", c.arg}, dry_dir.path(), c.as);
    EXPECT_FALSE(dry.hung) << "the dry run blocked";
    EXPECT_EQ(dry.status, r.status);
    // A conversion that succeeds without rewriting the file asked for
    // finished that file's set from the journal a stopped run left.
    const bool finished_set = !c.changed.count(upper(c.arg));
    if (std::string(c.tool) == QMWIDE_PATH && r.status == 0)
        EXPECT_EQ(dry.out, wmsg("ソース・ファイルを変換できます"));
    else if (r.status == 0)
        EXPECT_EQ(dry.out,
                  finished_set ? convtest::would_finish_set(upper(c.arg)) : convtest::would_convert(upper(c.arg)));
    else
        EXPECT_EQ(dry.out, r.out) << qmtest::from_cp932(dry.out);
    const Snapshot dry_left = snapshot(dry_dir);
    EXPECT_TRUE(dry_left == dry_before) << "the dry run left:\n" << describe(dry_left);
}

bool is_root() { return ::geteuid() == 0; }

}  // namespace

TEST(HostileDirectory, WidenerCases) {
    if (!is_root()) GTEST_SKIP() << "needs root, to act as a second user and make devices";
    const char* const W = QMWIDE_PATH;
    auto text_as = [](unsigned mode, uid_t uid, const char* acl = nullptr) {
        return [=](const ScratchDir& d) {
            write_file(d, "m.txt", TEXT, mode, uid, uid);
            if (acl) set_acl(d, "m.txt", acl);
        };
    };
    auto special = [](char type) { return [=](const ScratchDir& d) { make_special(d, "m.txt", type); }; };
    const Case cases[] = {
        {"a FIFO as source", W, "m.txt", special('p'), 0, 1, W_SOURCE_OPEN_FAILED, {}, {}},
        {"a device as source", W, "m.txt", special('c'), 0, 1, W_SOURCE_OPEN_FAILED, {}, {}},
        {"a socket as source", W, "m.txt", special('s'), 0, 1, W_SOURCE_OPEN_FAILED, {}, {}},
        {"a directory as source", W, "m.txt", special('d'), 0, 1, W_SOURCE_OPEN_FAILED, {}, {}},
        {"a symbolic link as source",
         W,
         "m.txt",
         [](const ScratchDir& d) {
             write_file(d, "m.txt.target", TEXT);
             make_special(d, "m.txt", 'l');
         },
         0,
         1,
         W_SOURCE_OPEN_FAILED,
         {},
         {}},
        {"a hard-linked source",
         W,
         "m.txt",
         [](const ScratchDir& d) {
             write_file(d, "m.txt", TEXT);
             must(::link((d / "m.txt").c_str(), (d / "other.txt").c_str()) == 0, "link");
         },
         0,
         1,
         W_REPLACE_FAILED,
         {},
         {}},
        {"a FIFO under the work file's name",
         W,
         "m.txt",
         [](const ScratchDir& d) {
             write_file(d, "m.txt", TEXT);
             make_special(d, "tmpfile.$$$", 'p');
         },
         0,
         0,
         "",
         {{"m.txt", widened(TEXT)}},
         {"tmpfile.$$$"}},
        {"another user's file, widened by root: owner and group kept",
         W,
         "m.txt",
         text_as(0640, OTHER_UID),
         0,
         0,
         "",
         {{"m.txt", widened(TEXT)}},
         {}},
        {"set-id bits kept", W, "m.txt", text_as(06755, OTHER_UID), 0, 0, "", {{"m.txt", widened(TEXT)}}, {}},
        {"an ACL kept",
         W,
         "m.txt",
         text_as(0640, OTHER_UID, "u:1234:rw-,g::---,m::rw-"),
         0,
         0,
         "",
         {{"m.txt", widened(TEXT)}},
         {}},
        {"no write permission on the file, only on the directory",
         W,
         "m.txt",
         text_as(0644, 0),
         OTHER_UID,
         1,
         W_REPLACE_FAILED,
         {},
         {}},
    };
    for (const Case& c : cases) run_case(c);
}

TEST(HostileDirectory, ConverterCases) {
    if (!is_root()) GTEST_SKIP() << "needs root, to act as a second user and make devices";
    const char* const C = QMCONV_PATH;
    auto cfg_as = [](unsigned mode, uid_t uid, const char* acl = nullptr) {
        return [=](const ScratchDir& d) {
            write_file(d, "MEMO.CFG", CFG_OLD, mode, uid, uid);
            if (acl) set_acl(d, "MEMO.CFG", acl);
        };
    };
    const Case cases[] = {
        {"a FIFO under the work file's name",
         C,
         "memo.cfg",
         [](const ScratchDir& d) {
             write_file(d, "MEMO.CFG", CFG_OLD);
             make_special(d, "QMCV_CFG.$$$", 'p');
         },
         0,
         0,
         "",
         {{"MEMO.CFG", CFG_NEW}},
         {"QMCV_CFG.$$$"}},
        {"a hard-linked CFG",
         C,
         "memo.cfg",
         [](const ScratchDir& d) {
             write_file(d, "MEMO.CFG", CFG_OLD);
             must(::link((d / "MEMO.CFG").c_str(), (d / "copy.cfg").c_str()) == 0, "link");
         },
         0,
         1,
         convtest::replace_failed("MEMO.CFG"),
         {},
         {}},
        {"a hard-linked GPI",
         C,
         "memo.idx",
         [](const ScratchDir& d) {
             write_set(d);
             must(::link((d / "MEMO.GPI").c_str(), (d / "backup.gpi").c_str()) == 0, "link");
         },
         0,
         1,
         convtest::replace_failed("MEMO.GPI"),
         {},
         {}},
        {"another user's journal in a sticky directory, naming root's file",
         C,
         "r.cfg",
         [](const ScratchDir& d) { planted_journal(d, OTHER_UID); },
         0,
         0,
         "",
         {{"R.CFG", CFG_NEW}},
         {}},
        {"a journal of ours naming a file outside the set: stale",
         C,
         "r.cfg",
         [](const ScratchDir& d) { planted_journal(d, 0); },
         0,
         0,
         "",
         {{"R.CFG", CFG_NEW}},
         {"QMCV_SET.$$$", "QMCV_IDX.$$$"}},
        {"a member of a half-replaced set edited since: the set cannot be made whole, everything kept",
         C,
         "other.cfg",
         [](const ScratchDir& d) {
             stopped_after_first_rename(d);
             write_file(d, "MEMO.USF", SET.old_files.at("MEMO.USF") + "edited");
         },
         0,
         1,
         convtest::open_failed("OTHER.CFG"),
         {},
         {}},
        {"the rerun after a stop between the renames: finished, exit 0",
         C,
         "memo.idx",
         stopped_after_first_rename,
         0,
         0,
         "",
         {{"MEMO.USF", SET.new_files.at("MEMO.USF")}, {"MEMO.GPI", SET.new_files.at("MEMO.GPI")}},
         {"QMCV_SET.$$$", "QMCV_USF.$$$", "QMCV_GPI.$$$"}},
        {"another user's file, converted by root: owner and group kept",
         C,
         "memo.cfg",
         cfg_as(0640, OTHER_UID),
         0,
         0,
         "",
         {{"MEMO.CFG", CFG_NEW}},
         {}},
        {"set-id bits kept", C, "memo.cfg", cfg_as(06755, OTHER_UID), 0, 0, "", {{"MEMO.CFG", CFG_NEW}}, {}},
        {"an ACL kept",
         C,
         "memo.cfg",
         cfg_as(0640, OTHER_UID, "u:1234:rw-,g::---,m::rw-"),
         0,
         0,
         "",
         {{"MEMO.CFG", CFG_NEW}},
         {}},
        {"no write permission on the file, only on the directory",
         C,
         "memo.cfg",
         cfg_as(0644, 0),
         OTHER_UID,
         1,
         convtest::replace_failed("MEMO.CFG"),
         {},
         {}},
    };
    for (const Case& c : cases) run_case(c);
}

// A symbolic link, FIFO, device, socket or directory under each name that
// qmconv opens: the CFG, the set's four files and the journal. None is
// followed, waited on or replaced.
TEST(HostileDirectory, ConverterRefusesWhatIsNotARegularFile) {
    if (!is_root()) GTEST_SKIP() << "needs root to make devices";
    struct Name {
        const char* name;
        const char* arg;
        Bytes out;
    };
    const Name names[] = {
        {"MEMO.CFG", "memo.cfg", convtest::open_failed("MEMO.CFG")},
        {"MEMO.IDX", "memo.idx", convtest::open_failed("MEMO.IDX")},
        {"MEMO.USF", "memo.idx", convtest::open_failed("MEMO.USF")},
        {"MEMO.GPI", "memo.idx", convtest::open_failed("MEMO.GPI")},
        {"MEMO.GPD", "memo.idx", idxtest::image_open_failed("MEMO.GPD")},
        // Left alone: the set converts, but cannot be committed.
        {"QMCV_SET.$$$", "memo.idx", convtest::workfile_failed()},
    };
    const std::string kinds = "lpcsd";
    for (const Name& n : names) {
        for (char kind : kinds) {
            const std::string what = std::string(1, kind) + " under " + n.name;
            run_case({what.c_str(),
                      QMCONV_PATH,
                      n.arg,
                      [&](const ScratchDir& d) {
                          if (std::string(n.name) == "MEMO.CFG")
                              d.write("MEMO.CFG.target", CFG_OLD);
                          else
                              write_set(d);
                          const Bytes bytes = SET.old_files.count(n.name) ? SET.old_files.at(n.name) : "journal";
                          std::filesystem::remove(d / n.name);
                          d.write(std::string(n.name) + ".target", bytes);
                          make_special(d, n.name, kind);
                      },
                      0,
                      1,
                      n.out,
                      {},
                      {}});
        }
    }
}

// The test holds the directory's lock while the tool waits for it, and
// changes the directory meanwhile.
TEST(HostileDirectory, WhatChangesWhileTheToolWaitsForTheLock) {
    struct Wait {
        const char* what;
        const char* tool;
        std::string arg;
        std::string locked;  // the directory whose lock the test holds
        std::function<void(const ScratchDir&)> setup;
        std::function<void(const ScratchDir&)> meanwhile;
        std::map<std::string, Bytes> after;  // every regular file afterwards
    };
    const Bytes edit = "Edited while waiting.\n";
    // Saved as editors save: a new file renamed over the old one.
    auto save = [](const ScratchDir& d, const std::string& name, const Bytes& bytes) {
        d.write(name + ".new", bytes);
        std::filesystem::rename(d / (name + ".new"), d / name);
    };
    const Bytes cfg_edit = convtest::cfg_v201().replace(60, 3, "new");
    const Wait waits[] = {
        {"qmwide: an edit saved meanwhile is what is widened",
         QMWIDE_PATH,
         "m.txt",
         "",
         [](const ScratchDir& d) { d.write("m.txt", TEXT); },
         [&](const ScratchDir& d) { save(d, "m.txt", edit); },
         {{"m.txt", widened(edit)}}},
        {"qmconv: an edit saved meanwhile is what is converted",
         QMCONV_PATH,
         "memo.cfg",
         "",
         [](const ScratchDir& d) { d.write("MEMO.CFG", CFG_OLD); },
         [&](const ScratchDir& d) { save(d, "MEMO.CFG", cfg_edit); },
         {{"MEMO.CFG", convtest::cfg_v300_of(cfg_edit)}}},
        {"qmwide: the directory swapped for a link elsewhere: the run stays in the directory it opened",
         QMWIDE_PATH,
         "d/m.txt",
         "d",
         [](const ScratchDir& d) {
             std::filesystem::create_directory(d / "d");
             std::filesystem::create_directory(d / "elsewhere");
             d.write("d/m.txt", TEXT);
             d.write("elsewhere/m.txt", "root's own file\n");
         },
         [](const ScratchDir& d) {
             std::filesystem::rename(d / "d", d / "d.moved");
             std::filesystem::create_directory_symlink("elsewhere", d / "d");
         },
         {{"d.moved/m.txt", widened(TEXT)}, {"elsewhere/m.txt", "root's own file\n"}}},
    };
    for (const Wait& w : waits) {
        SCOPED_TRACE(w.what);
        ScratchDir dir;
        w.setup(dir);
        const std::string locked = w.locked.empty() ? dir.path() : dir / w.locked;
        int fd = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // the tool must not inherit the lock
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        bool waited = false;
        // The lock is released by closing the descriptor, which the move of
        // the directory does not affect.
        const Ran r = run_tool(w.tool, {w.arg}, dir.path(), 0, {}, [&] {
            waited = true;
            w.meanwhile(dir);
            ::close(fd);
        });
        EXPECT_TRUE(waited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "") << qmtest::from_cp932(r.out);
        std::map<std::string, Bytes> files;
        for (const auto& [name, e] : snapshot(dir))
            if (e.type == 'f') files[name] = e.bytes;
        EXPECT_TRUE(files == w.after) << describe(snapshot(dir));
    }
}

// A file-size limit makes a write fail (EFBIG) instead of killing the
// tool: the write-failed report, no work file, the source as it was.
TEST(Limits, FileSizeLimitIsAFailedWrite) {
    struct Run {
        const char* what;
        const char* tool;
        std::string arg;
        std::map<std::string, Bytes> files;
        Bytes out;
    };
    const Bytes long_text = widetest::mixed_text(200);
    const Run runs[] = {
        {"qmconv index set", QMCONV_PATH, "memo.idx", SET.old_files, convtest::write_failed()},
        {"qmconv cfg", QMCONV_PATH, "memo.cfg", {{"MEMO.CFG", CFG_OLD}}, convtest::write_failed()},
        {"qmwide", QMWIDE_PATH, "m.txt", {{"m.txt", long_text}}, W_CANNOT_WRITE},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        ScratchDir dir;
        for (const auto& [name, bytes] : run.files) dir.write(name, bytes);
        Limits limits;
        limits.file_size = 1024;  // below every output here
        const Ran r = run_tool(run.tool, {run.arg}, dir.path(), 0, limits);
        EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, run.out) << qmtest::from_cp932(r.out);
        EXPECT_TRUE(dir.files() == run.files);
    }
}

// Address-space limits from where the program cannot even be loaded up to
// where it runs through: each run converts, or reports the lack of memory
// and leaves the files as they were; none dies of an uncaught exception.
TEST(Limits, MemoryLimitEndsCleanly) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit worth testing";
#else
    struct Run {
        const char* what;
        const char* tool;
        std::string arg;
        std::map<std::string, Bytes> before;
        std::map<std::string, Bytes> after;
        std::vector<Bytes> no_memory;  // what a run refused for lack of memory may print
    };
    const Bytes text = widetest::mixed_text(100);
    const Run runs[] = {
        {"qmconv index set", QMCONV_PATH, "memo.idx", SET.old_files, SET.new_files, {convtest::no_memory()}},
        // The widener has no message of its own for it: a stream's buffer
        // that cannot be had is a file that cannot be opened or made.
        {"qmwide",
         QMWIDE_PATH,
         "m.txt",
         {{"m.txt", text}},
         {{"m.txt", widened(text)}},
         {W_SOURCE_OPEN_FAILED, W_WORKFILE_FAILED}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        int converted = 0, refused = 0;
        for (rlim_t mib64 = 4 * 16; mib64 <= 12 * 16; ++mib64) {  // 4 to 12 MiB in steps of 64 KiB
            ScratchDir dir;
            for (const auto& [name, bytes] : run.before) dir.write(name, bytes);
            Limits limits;
            limits.address_space = mib64 * 64 * 1024;
            const Ran r = run_tool(run.tool, {run.arg}, dir.path(), 0, limits);
            const std::string what = std::to_string(mib64 * 64) + " KiB";
            // The dynamic loader could not start the program (it exits with
            // 127 and says why on standard error): nothing of ours ran.
            if (r.status == 127 && !r.err.empty() && r.out.empty()) continue;
            EXPECT_EQ(r.signal, 0) << what << ": " << r.err;
            EXPECT_EQ(r.err, "") << what;
            if (r.status == 0) {
                ++converted;
                EXPECT_EQ(r.out, "") << what;
                EXPECT_TRUE(dir.files() == run.after) << what;
            } else {
                ++refused;
                EXPECT_EQ(r.status, 1) << what;
                EXPECT_NE(std::find(run.no_memory.begin(), run.no_memory.end(), r.out), run.no_memory.end())
                    << what << ": " << qmtest::from_cp932(r.out);
                EXPECT_TRUE(dir.files() == run.before) << what;
            }
        }
        std::printf("[limits] %s: %d runs converted, %d refused for lack of memory\n", run.what, converted, refused);
        EXPECT_GT(converted, 0);
        EXPECT_GT(refused, 0);
    }
#endif
}

// An immutable member (chattr +i): the system refuses writing it, so the
// set is refused before any rename, not left half replaced; once the flag
// is gone the next run converts the set.
TEST(HostileDirectory, AnImmutableMemberIsRefusedBeforeAnyRename) {
    if (!is_root()) GTEST_SKIP() << "needs root to set the immutable flag";
    ScratchDir dir;
    write_set(dir);
    const std::string usf = dir / "MEMO.USF";
    if (std::system(("chattr +i '" + usf + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system here has no immutable flag";
    const Snapshot before = snapshot(dir);
    const Ran refused = run_tool(QMCONV_PATH, {"memo.idx"}, dir.path());
    const Snapshot left = snapshot(dir);
    ASSERT_EQ(std::system(("chattr -i '" + usf + "'").c_str()), 0);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, convtest::replace_failed("MEMO.USF")) << qmtest::from_cp932(refused.out);
    EXPECT_TRUE(left == before) << describe(left);
    const Ran again = run_tool(QMCONV_PATH, {"memo.idx"}, dir.path());
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(dir.files() == SET.new_files);
}
