// What the Win32 file services refuse or hold, checked through the system
// itself. Windows only.
#ifdef _WIN32
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/dir_lock.h"
#include "platform/win32/win32_file_services.h"
#include "platform/wtf8.h"
#include "support/scratch.h"

using qmtest::ScratchDir;

namespace {

std::wstring wide(const std::string& s) {
    const std::u16string u = plat::utf16_from_wtf8(s);
    return std::wstring(u.begin(), u.end());
}

// Whether another program could open the file for writing now.
bool others_may_write(const std::string& path) {
    HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

}  // namespace

TEST(Win32FileServices, OpensOnlyRegularFiles) {
    ScratchDir dir;
    dir.write("m.txt", "A");
    std::filesystem::create_directory(qmtest::path_of(dir / "sub"));
    plat::Win32FileServices fs(dir.path());
    ASSERT_TRUE(fs.ok());
    for (const char* name : {"NUL", "CON", "COM1", "nul.txt", "CONOUT$", "sub", "none.txt"}) {
        plat::FileInfo info;
        const int h = fs.open_read(name, info);
        EXPECT_LT(h, 0) << name;
        if (h >= 0) fs.close(h);
    }
    plat::FileInfo info;
    const int h = fs.open_read("m.txt", info);
    ASSERT_GE(h, 0);
    EXPECT_TRUE(info.is_regular);
    EXPECT_TRUE(fs.close(h));
}

TEST(Win32FileServices, SymbolicLinkIsRefusedNotFollowed) {
    ScratchDir dir;
    dir.write("m.txt", "A");
    // Making one needs a privilege or developer mode on Windows; Wine 8
    // answers that it made one and makes none.
    if (!::CreateSymbolicLinkW(wide(dir / "link.txt").c_str(), L"m.txt",
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        ::GetFileAttributesW(wide(dir / "link.txt").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "this system makes no symbolic link here";
    plat::Win32FileServices fs(dir.path());
    plat::FileInfo info;
    const int h = fs.open_read("link.txt", info);
    EXPECT_LT(h, 0);
    if (h >= 0) fs.close(h);
    ASSERT_TRUE(fs.stat("link.txt", info));
    EXPECT_FALSE(info.is_regular);
}

TEST(Win32FileServices, NobodyWritesAFileWhileItIsReadOrBeingMade) {
    ScratchDir dir;
    dir.write("m.txt", "A");
    plat::Win32FileServices fs(dir.path());
    plat::FileInfo info;
    const int src = fs.open_read("m.txt", info);
    ASSERT_GE(src, 0);
    EXPECT_FALSE(others_may_write(dir / "m.txt"));
    const int work = fs.create_work("w.$$$");
    ASSERT_GE(work, 0);
    EXPECT_FALSE(others_may_write(dir / "w.$$$"));
    EXPECT_TRUE(fs.close(src));
    EXPECT_TRUE(fs.close(work));
    EXPECT_TRUE(others_may_write(dir / "m.txt"));
    EXPECT_TRUE(others_may_write(dir / "w.$$$"));
}

TEST(Win32FileServices, ReadOnlyAttributeIsTheReadOnlyTest) {
    ScratchDir dir;
    dir.write("rw.txt", "A", 0644);
    dir.write("ro.txt", "A", 0444);
    plat::Win32FileServices fs(dir.path());
    plat::FileInfo rw;
    plat::FileInfo ro;
    ASSERT_TRUE(fs.stat("rw.txt", rw));
    ASSERT_TRUE(fs.stat("ro.txt", ro));
    EXPECT_FALSE(plat::is_read_only(rw));
    EXPECT_TRUE(plat::is_read_only(ro));
}

TEST(Win32FileServices, WorkFileReplacesWhateverHadItsNameAndRenameReplacesCaseBlindly) {
    ScratchDir dir;
    dir.write("memo.cfg", "old");
    dir.write("w.$$$", "stale");
    plat::Win32FileServices fs(dir.path());
    const int h = fs.create_work("w.$$$");
    ASSERT_GE(h, 0);
    ASSERT_EQ(fs.write(h, "new", 3), 3);
    ASSERT_TRUE(fs.sync(h));
    ASSERT_TRUE(fs.close(h));
    std::string found;
    ASSERT_EQ(fs.resolve(".", "MEMO.CFG", found), plat::Resolve::case_blind);
    ASSERT_EQ(found, "memo.cfg");
    ASSERT_TRUE(fs.rename("w.$$$", "MEMO.CFG"));
    EXPECT_EQ(dir.files(), (std::map<std::string, qmtest::Bytes>{{"memo.cfg", "new"}}));
}

// The directory lock is a file opened without sharing, deleted when its
// handle closes: a second holder meets a sharing violation (EWOULDBLOCK,
// so that DirLock waits), and no file is left once the lock ends.
TEST(Win32FileServices, DirectoryLockIsAnUnsharedFileThatGoesWithIt) {
    ScratchDir dir;
    plat::Win32FileServices first(dir.path());
    plat::Win32FileServices second(dir.path());
    const int lock = first.lock_dir(".");
    ASSERT_GE(lock, 0);
    EXPECT_TRUE(dir.exists(plat::LOCK_FILE_NAME));
    EXPECT_EQ(second.lock_dir("."), -1);
    EXPECT_EQ(second.last_error(), EWOULDBLOCK);
    HANDLE other =
        ::CreateFileW(wide(dir / plat::LOCK_FILE_NAME).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "another program opened the lock's file";
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
    EXPECT_TRUE(first.unlock_dir(lock));
    EXPECT_FALSE(dir.exists(plat::LOCK_FILE_NAME));
    const int again = second.lock_dir(".");
    EXPECT_GE(again, 0);
    EXPECT_TRUE(second.unlock_dir(again));
    EXPECT_FALSE(dir.exists(plat::LOCK_FILE_NAME));
}

// Holders that take turns through DirLock, as the runs do, each with its
// own services: never two inside at once, and no file left after them.
TEST(Win32FileServices, NoTwoHoldersHoldTheLockAtOnce) {
    ScratchDir dir;
    constexpr int HOLDERS = 6;
    constexpr int TURNS = 20;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> holders;
    for (int i = 0; i < HOLDERS; ++i) {
        holders.emplace_back([&] {
            plat::Win32FileServices fs(dir.path());
            const plat::LockWait quiet{};
            for (int turn = 0; turn < TURNS; ++turn) {
                plat::DirLock lock;
                if (!lock.acquire(fs, ".", quiet)) {
                    ++failed;
                    continue;
                }
                const int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                std::this_thread::yield();
                --inside;
            }
        });
    }
    for (auto& t : holders) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(most.load(), 1);
    EXPECT_FALSE(dir.exists(plat::LOCK_FILE_NAME));
}

namespace {

// A program holding the lock of `dir` (tests/programs/lock_holder.cpp),
// started and, once it says it holds the lock, killed on request.
class LockHolder {
public:
    explicit LockHolder(const std::string& dir) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE out_read = nullptr, out_write = nullptr;
        if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) return;
        ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = out_write;
        si.hStdError = out_write;
        std::wstring command = L"lock_holder";
        const BOOL started = ::CreateProcessW(wide(LOCK_HOLDER_PATH).c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                              nullptr, wide(dir).c_str(), &si, &process_);
        ::CloseHandle(out_write);
        if (started) {
            char said[8] = {};
            DWORD got = 0;
            // "locked" and its line end, CR LF from a program's text-mode output.
            locked_ = ::ReadFile(out_read, said, 6, &got, nullptr) && std::string(said, got) == "locked";
        }
        ::CloseHandle(out_read);
    }
    ~LockHolder() { kill(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool locked() const { return locked_; }
    // Ends it as a kill does, and waits until it is gone.
    void kill() {
        if (process_.hProcess == nullptr) return;
        ::TerminateProcess(process_.hProcess, 9);
        ::WaitForSingleObject(process_.hProcess, INFINITE);
        ::CloseHandle(process_.hProcess);
        ::CloseHandle(process_.hThread);
        process_ = PROCESS_INFORMATION{};
    }

private:
    PROCESS_INFORMATION process_{};
    bool locked_ = false;
};

}  // namespace

// A holder killed while it holds the lock leaves no lock file behind, and
// a run that waited for it goes on.
TEST(Win32FileServices, AKilledHoldersLockGoesWithIt) {
    ScratchDir dir;
    dir.write("m.txt", "abc\r\n");
    LockHolder holder(dir.path());
    ASSERT_TRUE(holder.locked());
    EXPECT_TRUE(dir.exists(plat::LOCK_FILE_NAME));
    plat::Win32FileServices fs(dir.path());
    EXPECT_EQ(fs.lock_dir("."), -1);
    EXPECT_EQ(fs.last_error(), EWOULDBLOCK);
    qmtest::RunResult waited;
    std::thread run([&] { waited = qmtest::run_program(QMWIDE_PATH, {"m.txt"}, dir.path()); });
    holder.kill();
    run.join();
    EXPECT_EQ(waited.status, 0) << qmtest::from_cp932(waited.out);
    EXPECT_FALSE(dir.exists(plat::LOCK_FILE_NAME));
    EXPECT_EQ(dir.files().size(), 1U);
}
#endif  // _WIN32
