// The Windows side of the fixtures: scratch directories, whole files and
// running a program through Win32 calls.
#ifdef _WIN32
#include "scratch.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/win32/win32_file_services.h"
#include "platform/wtf8.h"

namespace qmtest {

namespace {

// Builds the test fixtures on Win32 calls: names and arguments come in as WTF-8, wide turns them
// into UTF-16 for the W calls, and names the system gives back return through narrow. A scratch
// directory gets its path in the constructor, the file methods join names to it, and the
// destructor removes the tree. Both run_program forms end in run, which starts the child on its
// standard handles and drains both output pipes at once before it takes the exit status. The code
// page helpers go through UTF-16 and throw when a conversion fails.
std::wstring wide(const std::string& s) {
    const std::u16string u = plat::utf16_from_wtf8(s);
    return std::wstring(u.begin(), u.end());
}

std::string narrow(const std::wstring& s) { return plat::wtf8_from_utf16(std::u16string(s.begin(), s.end())); }

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg) {
    // Backslashes are special only before a quote, so an argument without blanks or quotes goes as
    // it is. An empty one needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring q = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A run of backslashes before a quote is doubled, and one more escapes the quote itself:
        // one backslash and a quote become three backslashes and a quote. Before another character
        // the run is written unchanged.
        q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    // The closing quote comes next, so a trailing run is doubled too. With an odd number there,
    // the last backslash would escape that quote and the next argument would run into this one.
    q.append(2 * backslashes, L'\\');
    return q + L"\"";
}

// Reads until ReadFile fails or gives no bytes. On a pipe the end comes only when every write
// handle is closed, so run must close its own copies of the write ends before it reads.
std::string read_all(HANDLE h) {
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    return out;
}

std::wstring convert_to_wide(UINT cp, const std::string& in) {
    // The API takes a length of zero as an error, so an empty text is answered here and does not
    // throw.
    if (in.empty()) return {};
    // The first call checks the bytes and gives the length; the second fills a buffer of just that
    // size. Invalid bytes stop the conversion here, so the second call needs no flag.
    const int n = ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), nullptr, 0);
    if (n <= 0) throw std::runtime_error("MultiByteToWideChar failed");
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(cp, 0, in.data(), static_cast<int>(in.size()), w.data(), n);
    return w;
}

std::string convert_from_wide(UINT cp, const std::wstring& in) {
    if (in.empty()) return {};
    BOOL lossy = FALSE;
    // The pointer to the lossy flag must be null for UTF-8, or the call fails. For other code
    // pages the flag is set when a character was replaced by the default one, and the text is then
    // refused.
    const int n = ::WideCharToMultiByte(cp, 0, in.data(), static_cast<int>(in.size()), nullptr, 0, nullptr,
                                        cp == CP_UTF8 ? nullptr : &lossy);
    if (n <= 0 || lossy) throw std::runtime_error("WideCharToMultiByte failed");
    std::string s(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(cp, 0, in.data(), static_cast<int>(in.size()), s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

ScratchDir::ScratchDir() {
    wchar_t tmp[MAX_PATH + 1];
    const DWORD len = ::GetTempPathW(MAX_PATH + 1, tmp);
    // When the buffer is too small the call returns the size it needs, not zero, so both ends are
    // checked.
    if (len == 0 || len > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
    // Shared by all ScratchDir objects of the process, and atomic for those made on several
    // threads; the process id in the name keeps processes that run together apart.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::wstring p = std::wstring(tmp) + L"qmtest-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                               std::to_wstring(counter++);
        if (::CreateDirectoryW(p.c_str(), nullptr)) {
            path_ = narrow(p);
            return;
        }
        // Only a name already taken is worth the next number; another error would most likely come
        // back on each attempt.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Read-only files would stay behind.
    for (const auto& e : std::filesystem::directory_iterator(wide(path_), ec)) {
        ::SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(wide(path_), ec);
}

// The mode's owner-write bit is the read-only attribute; Windows keeps no
// other permission bits.
void ScratchDir::write(const std::string& name, const Bytes& bytes, unsigned mode) const {
    // A file already there is made writable and deleted first, so the bytes and the mode go to a
    // new file even when the old one was read-only.
    const std::wstring p = wide(*this / name);
    ::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(p.c_str());
    {
        std::ofstream out(std::filesystem::path(p), std::ios::binary);
        // The flush brings out a write error while it can still be thrown; the stream's destructor
        // would swallow it.
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush())
            throw std::runtime_error("cannot write " + name);
    }
    // Comes after the block that closes the stream, as a read-only file cannot be opened for
    // writing. 0444 has no 0200 bit and sets the attribute; 0644 leaves it off.
    if ((mode & 0200U) == 0) ::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY);
}

Bytes ScratchDir::read(const std::string& name) const {
    // Binary mode, so that CR LF pairs and Ctrl-Z arrive as they stand in the file.
    std::ifstream in(std::filesystem::path(wide(*this / name)), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + name);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool ScratchDir::exists(const std::string& name) const {
    return ::GetFileAttributesW(wide(*this / name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

unsigned ScratchDir::mode(const std::string& name) const {
    const DWORD attrs = ::GetFileAttributesW(wide(*this / name).c_str());
    // Zero stands for a missing file; the other two results are the values kept_mode gives, so the
    // two can be compared.
    if (attrs == INVALID_FILE_ATTRIBUTES) return 0;
    return (attrs & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644;
}

// The directory lock's file is listed too: no run may leave it.
std::map<std::string, Bytes> ScratchDir::files() const {
    std::map<std::string, Bytes> out;
    for (const auto& e : std::filesystem::directory_iterator(wide(path_))) {
        if (!e.is_regular_file()) continue;
        const std::string name = narrow(e.path().filename().wstring());
        out[name] = read(name);
    }
    return out;
}

namespace {

// Runs the program; `input`, when given, goes to its standard input through
// a pipe, written by a thread of its own while the output is read; NUL
// otherwise.
RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const Bytes* input) {
    // Both ends of each pipe start inheritable, then the parent's ends are taken out. A child
    // holding a copy of the write end of its own input would never see that input end.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!::CreatePipe(&out_read, &out_write, &inherit, 0) || !::CreatePipe(&err_read, &err_write, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE in_read = INVALID_HANDLE_VALUE, in_write = nullptr;
    if (input != nullptr) {
        if (!::CreatePipe(&in_read, &in_write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
        ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    } else {
        in_read = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                nullptr);
    }

    std::wstring command = quoted(wide(program));
    for (const auto& a : args) command += L" " + quoted(wide(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = err_write;
    PROCESS_INFORMATION pi{};
    const std::wstring dir = wide(cwd);
    // Wine's process start fails now and then when many start at once (the
    // server busy); a program that exists is tried again a few times.
    BOOL started = FALSE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        // Waits 200, 400, 600 and 800 ms before the later attempts, two seconds in all.
        if (attempt > 0) ::Sleep(200U * static_cast<DWORD>(attempt));
        // CreateProcessW may write into the command line, hence the mutable buffer. Handle
        // inheritance must be on for the child to get the three standard handles.
        started = ::CreateProcessW(wide(program).c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   dir.c_str(), &si, &pi);
        if (!started) error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) break;
    }
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    if (in_read != INVALID_HANDLE_VALUE) ::CloseHandle(in_read);
    if (!started) {
        if (in_write != nullptr) ::CloseHandle(in_write);
        ::CloseHandle(out_read);
        ::CloseHandle(err_read);
        throw std::runtime_error("cannot start " + program + " (error " + std::to_string(error) + ")");
    }
    std::thread in_writer;
    if (in_write != nullptr) {
        // WriteFile may take part of the data, so the loop goes on from done; it gives up when the
        // child closes its input early. Closing the handle is what ends the child's input. The
        // thread uses locals of run by reference and must be joined before run returns.
        in_writer = std::thread([&] {
            std::size_t done = 0;
            DWORD put = 0;
            while (done < input->size() &&
                   ::WriteFile(in_write, input->data() + done, static_cast<DWORD>(input->size() - done), &put, nullptr))
                done += put;
            ::CloseHandle(in_write);
        });
    }
    RunResult r;
    // Both outputs are read at the same time: a child blocked on a full error pipe would never
    // finish the output this thread waits for.
    std::thread err_reader([&] { r.err = read_all(err_read); });
    r.out = read_all(out_read);
    err_reader.join();
    if (in_writer.joinable()) in_writer.join();
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    // The code is final only after the wait above. It is cast to int, so a crash with 0xC0000005
    // shows as -1073741819.
    r.status = ::GetExitCodeProcess(pi.hProcess, &code) ? static_cast<int>(code) : -1;
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(out_read);
    ::CloseHandle(err_read);
    return r;
}

}  // namespace

// The locale is not passed on: on Windows the programs take their encoding
// from the console, and their output here is a pipe, which gets Shift_JIS.
RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::string&) {
    return run(program, args, cwd, nullptr);
}

RunResult run_program_with_input(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& cwd, const Bytes& input, const std::string&) {
    // The address is passed even for an empty input, which gives the child a pipe closed at once
    // and not NUL.
    return run(program, args, cwd, &input);
}

std::string dacl_of(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The DACL pointer leads into the descriptor, so only the descriptor is freed.
    if (::GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &sd) != ERROR_SUCCESS)
        return {};
    LPWSTR text = nullptr;
    std::string out;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                               nullptr)) {
        out = narrow(text);
        ::LocalFree(text);
    }
    ::LocalFree(sd);
    return out;
}

Bytes to_cp932(const std::string& utf8) { return convert_from_wide(932, convert_to_wide(CP_UTF8, utf8)); }
std::string from_cp932(const Bytes& sjis) { return convert_from_wide(CP_UTF8, convert_to_wide(932, sjis)); }

}  // namespace qmtest
#endif  // _WIN32
