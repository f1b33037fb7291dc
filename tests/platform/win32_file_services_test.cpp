// What the Win32 file services refuse or hold, checked through the system
// itself. Windows only.
#ifdef _WIN32
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>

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

TEST(Win32FileServices, DirectoryLockWaitsForItsHolder) {
    ScratchDir dir;
    plat::Win32FileServices first(dir.path());
    plat::Win32FileServices second(dir.path());
    const int lock = first.lock_dir(".");
    ASSERT_GE(lock, 0);
    // A second holder's byte-range lock on the same file is refused while
    // the first holds it; LockFileEx without waiting tells.
    HANDLE other =
        ::CreateFileW(wide(dir / plat::LOCK_FILE_NAME).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    OVERLAPPED at{};
    EXPECT_FALSE(::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
    EXPECT_TRUE(first.unlock_dir(lock));
    EXPECT_TRUE(::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
    ::UnlockFileEx(other, 0, 1, 0, &at);
    ::CloseHandle(other);
    const int again = second.lock_dir(".");
    EXPECT_GE(again, 0);
    EXPECT_TRUE(second.unlock_dir(again));
}
#endif  // _WIN32
