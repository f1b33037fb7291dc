// The POSIX side of the fixtures; scratch_win32.cpp is the Windows one.
#ifndef _WIN32
#include "scratch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qmtest {

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset: the directory then goes under /tmp, not under the root.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qmtest-XXXXXX";
    // mkdtemp writes the name it chose over the X's, so it gets a writable copy with its own NUL.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    // The calls below report errors here instead of throwing, as an exception must not leave a
    // destructor.
    std::error_code ec;
    // Read-only files and directories left by a test must not stop the clean-up.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

// Makes a new file rather than rewriting the old one: after the unlink a read-only file is no
// obstacle, and another hard link to the old file keeps its bytes. The file is opened as 0600 so
// that it can be written whatever `mode` is; fchmod then sets the exact bits, which the umask does
// not touch.
void ScratchDir::write(const std::string& name, const Bytes& bytes, unsigned mode) const {
    std::string p = *this / name;
    ::unlink(p.c_str());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + p);
    std::size_t done = 0;
    // write may take fewer bytes than asked, so each turn goes on from where the last one ended.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("cannot write " + p);
        done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, mode);
    ::close(fd);
}

Bytes ScratchDir::read(const std::string& name) const {
    std::ifstream in(*this / name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + name);
    // In blocks: the tests read files of tens of megabytes many times over.
    Bytes bytes;
    // The last, short block makes read fail but still counts in gcount: of 70000 bytes the first
    // read gives 65536 and the second fails with 4464 to append.
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) bytes.append(block, static_cast<std::size_t>(in.gcount()));
    return bytes;
}

bool ScratchDir::exists(const std::string& name) const {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link whose target is gone still exists.
    return ::lstat((*this / name).c_str(), &st) == 0;
}

unsigned ScratchDir::mode(const std::string& name) const {
    struct stat st {};
    // stat follows a symbolic link, unlike exists(). A file that cannot be examined gives 0, the
    // same as one with no bits set.
    if (::stat((*this / name).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::map<std::string, Bytes> ScratchDir::files() const {
    std::map<std::string, Bytes> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
        // The test follows links: a symbolic link to a regular file is listed under its own name
        // with its target's bytes.
        if (e.is_regular_file()) out[e.path().filename().string()] = read(e.path().filename().string());
    }
    return out;
}

std::vector<std::string> environment_with_locale(const std::string& locale) {
    std::vector<std::string> env{"LC_ALL=" + locale};
    for (char** e = environ; *e != nullptr; ++e) {
        // An inherited LC_ALL is dropped, so that the list holds just the one put in first.
        if (std::string_view(*e).substr(0, 7) != "LC_ALL=") env.emplace_back(*e);
    }
    return env;
}

namespace {

// Runs the program; `input`, when given, is written to its standard input
// through a pipe while its output is read, which it inherits otherwise.
RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const Bytes* input, const std::string& locale) {
    // The environment is built before the fork: the child of a process with
    // threads may only make async-signal-safe calls.
    std::vector<std::string> env_strings = environment_with_locale(locale);
    // envp and argv point into env_strings, `program` and `args`, none of which may change before
    // execve.
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
#if defined(QM_TEST_EMULATOR)
    // The emulator becomes argv[0], which is what execve starts, and the program becomes its first
    // argument.
    argv.push_back(const_cast<char*>(QM_TEST_EMULATOR));  // a cross build's program
#endif
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    // Without input the ends stay -1, and poll passes over a negative descriptor.
    int in_pipe[2] = {-1, -1};
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0 || (input != nullptr && ::pipe(in_pipe) != 0))
        throw std::runtime_error("pipe failed");
    // A program that ends before it read all of its input closes the pipe:
    // the write then fails rather than ending the test.
    if (input != nullptr) ::signal(SIGPIPE, SIG_IGN);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // The child must close its own copy of the write end as well, or its standard input would
        // never reach end of file.
        if (input != nullptr) {
            ::dup2(in_pipe[0], 0);
            ::close(in_pipe[0]);
            ::close(in_pipe[1]);
            // An ignored signal stays ignored across execve, so the parent's SIG_IGN has to be
            // undone here.
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(SIGPIPE, &dfl, nullptr);  // as a shell starts the program
        }
        // A directory that cannot be entered shows as status 126, a program that cannot be started
        // as 127. _exit leaves the stdio buffers copied from the parent unflushed, so nothing is
        // printed twice.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (input != nullptr) {
        ::close(in_pipe[0]);
        // A program that stops reading must not stop the test.
        ::fcntl(in_pipe[1], F_SETFL, ::fcntl(in_pipe[1], F_GETFL) | O_NONBLOCK);
        // With nothing to write the end is closed at once, and the program sees end of file.
        if (input->empty()) {
            ::close(in_pipe[1]);
            in_pipe[1] = -1;
        }
    }
    RunResult r;
    // One loop serves all three pipes. Writing the whole input first could hang: the program would
    // block on a full output pipe while the test blocks on a full input pipe.
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
    std::size_t written = 0;
    int open_fds = 2;
    char buf[4096];
    // Only the two outputs are counted. They reach end of file because the parent closed its
    // copies of their write ends above.
    while (open_fds > 0) {
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Every event leads to a read, a hang-up too: bytes left in the pipe come first, then
            // 0, which closes it.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            // An event without POLLOUT means the reading end is gone; the -1 closes the pipe as a
            // failed write does.
            const ssize_t n = (fds[2].revents & POLLOUT) != 0
                                  ? ::write(fds[2].fd, input->data() + written, input->size() - written)
                                  : -1;
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == input->size()) {
                ::close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    // The program may close its outputs with input still unwritten. Closing this end before the
    // wait gives it end of file; otherwise both sides could wait for ever.
    if (fds[2].fd >= 0) ::close(fds[2].fd);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    // A program ended by a signal gives -1.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return r;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& locale) {
    return run(program, args, cwd, nullptr, locale);
}

RunResult run_program_with_input(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& cwd, const Bytes& input, const std::string& locale) {
    return run(program, args, cwd, &input, locale);
}

namespace {

std::string convert(const std::string& in, const char* to, const char* from) {
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
    // Room enough for either direction: the greatest growth is a one-byte half-width katakana of
    // code page 932, which takes three bytes in UTF-8.
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    std::size_t rc = ::iconv(cd, &src, &src_left, &dst, &dst_left);
    ::iconv_close(cd);
    // Malformed input throws here instead of giving a shortened text.
    if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error("iconv failed");
    // iconv lowers dst_left by what it wrote: one katakana byte gets 20 bytes of room, 17 are
    // left, and 3 remain in the result.
    out.resize(out.size() - dst_left);
    return out;
}

}  // namespace

Bytes to_cp932(const std::string& utf8) { return convert(utf8, "CP932", "UTF-8"); }
std::string from_cp932(const Bytes& sjis) { return convert(sjis, "UTF-8", "CP932"); }

}  // namespace qmtest
#endif  // _WIN32
