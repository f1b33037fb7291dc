// File services over Win32 calls on UTF-16 names.
#include "platform/win32/win32_file_services.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/wtf8.h"

namespace plat {

namespace {

// Every name the system gives as a file system entry may stand; wildcards
// would make a lookup by name a pattern search.
constexpr wchar_t WILDCARDS[] = L"*?<>\"";

// FILE_CASE_SENSITIVE_INFO's flag, which older headers lack.
constexpr ULONG CASE_SENSITIVE_DIR = 0x00000001;
// ERROR_DISK_QUOTA_EXCEEDED, which these headers lack.
constexpr DWORD DISK_QUOTA_EXCEEDED = 1295;

std::wstring to_wide(const std::string& s) {
    const std::u16string u = utf16_from_wtf8(s);
    return std::wstring(u.begin(), u.end());
}

std::string from_wide(const wchar_t* s) {
    std::u16string u;
    for (; *s != 0; ++s) u += static_cast<char16_t>(*s);
    return wtf8_from_utf16(u);
}

bool ends_in_separator(const std::string& s) {
    return !s.empty() && (s.back() == '\\' || s.back() == '/' || s.back() == ':');
}

bool is_absolute(const std::string& s) {
    return (!s.empty() && (s[0] == '\\' || s[0] == '/')) || (s.size() >= 2 && s[1] == ':');
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir == ".") return name;
    return ends_in_separator(dir) ? dir + name : dir + "\\" + name;
}

// errno numbers for Win32 errors, so that callers test last_error() as on POSIX.
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case DISK_QUOTA_EXCEEDED:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    default:
        return EIO;
    }
}

// FILETIME counts 100 ns from 1601; FileInfo counts ns from 1970.
std::int64_t unix_ns(const FILETIME& t) {
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    return (ticks - 116444736000000000LL) * 100;
}

FILETIME file_time(std::int64_t ns) {
    const auto ticks = static_cast<std::uint64_t>(ns / 100 + 116444736000000000LL);
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFU);
    t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return t;
}

// Whether the open file's DACL equals `dacl`, protection included.
bool same_dacl(HANDLE h, const ACL& dacl, SECURITY_DESCRIPTOR_CONTROL control) {
    PACL own = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &own, nullptr, &sd) !=
        ERROR_SUCCESS)
        return false;
    SECURITY_DESCRIPTOR_CONTROL own_control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(sd, &own_control, &revision);
    const bool same = own != nullptr && own->AclSize == dacl.AclSize && std::memcmp(own, &dacl, dacl.AclSize) == 0 &&
                      (own_control & SE_DACL_PROTECTED) == (control & SE_DACL_PROTECTED);
    ::LocalFree(sd);
    return same;
}

// The attributes, with permission bits made up as POSIX would show them:
// the read-only attribute clears every write bit.
void fill_info(const BY_HANDLE_FILE_INFORMATION& fi, DWORD type, FileInfo& info) {
    const bool directory = (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool reparse = (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool read_only = (fi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    info.is_directory = directory && !reparse;
    info.is_regular = !directory && !reparse && type == FILE_TYPE_DISK;
    std::uint32_t mode = info.is_directory ? 0040755U : info.is_regular ? 0100644U : 0U;
    if (read_only) mode &= ~0222U;
    info.mode = mode;
    info.size = (static_cast<std::uint64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
    info.mtime_ns = unix_ns(fi.ftLastWriteTime);
    info.atime_ns = unix_ns(fi.ftLastAccessTime);
    info.nlink = fi.nNumberOfLinks;
    info.uid = 0;
    info.gid = 0;
    info.dev = fi.dwVolumeSerialNumber;
    info.ino = (static_cast<std::uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
}

bool describe(HANDLE h, FileInfo& info) {
    BY_HANDLE_FILE_INFORMATION fi{};
    if (!::GetFileInformationByHandle(h, &fi)) return false;
    fill_info(fi, ::GetFileType(h), info);
    return true;
}

// True when the directory tells names apart by case (a per-directory
// setting of newer systems; a system that cannot say has none).
bool is_case_sensitive(const std::wstring& dir) {
    HANDLE h = ::CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILE_CASE_SENSITIVE_INFO ci{};
    const bool sensitive = ::GetFileInformationByHandleEx(h, FileCaseSensitiveInfo, &ci, sizeof ci) &&
                           (ci.Flags & CASE_SENSITIVE_DIR) != 0;
    ::CloseHandle(h);
    return sensitive;
}

bool same_ignoring_case(const wchar_t* a, const std::wstring& b) {
    return ::CompareStringOrdinal(a, -1, b.c_str(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

Win32FileServices::Win32FileServices() = default;

Win32FileServices::Win32FileServices(const std::string& base_dir) : base_(base_dir) {
    if (!base_.empty() && !ends_in_separator(base_)) base_ += '\\';
    const DWORD attrs = ::GetFileAttributesW(to_wide(base_.empty() ? "." : base_).c_str());
    base_ok_ = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Win32FileServices::~Win32FileServices() {
    for (void* h : handles_) {
        if (h != nullptr) ::CloseHandle(h);
    }
    if (pinned_ != nullptr) ::CloseHandle(pinned_);
}

std::wstring Win32FileServices::system_path(const std::string& path) const {
    return to_wide(is_absolute(path) ? path : base_ + path);
}

int Win32FileServices::adopt(void* handle) {
    auto free_slot = std::find(handles_.begin(), handles_.end(), nullptr);
    if (free_slot != handles_.end()) {
        *free_slot = handle;
        return static_cast<int>(free_slot - handles_.begin());
    }
    if (handles_.size() >= static_cast<std::size_t>(INT_MAX)) {
        ::CloseHandle(handle);
        return -1;
    }
    handles_.push_back(handle);
    return static_cast<int>(handles_.size() - 1);
}

void* Win32FileServices::handle_of(int h) const {
    if (h < 0 || static_cast<std::size_t>(h) >= handles_.size()) return nullptr;
    return handles_[static_cast<std::size_t>(h)];
}

void* Win32FileServices::release(int h) {
    void* handle = handle_of(h);
    if (handle != nullptr) handles_[static_cast<std::size_t>(h)] = nullptr;
    return handle;
}

int Win32FileServices::open_read(const std::string& path, FileInfo& info_out) {
    FileInfo* info = &info_out;
    // Nobody may write the file while it is read. A reparse point is opened
    // as itself and refused, never followed.
    HANDLE h =
        ::CreateFileW(system_path(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return noted(-1);
    // Only regular files: not CON, NUL, COM1 or a pipe, not a link.
    FileInfo own;
    if (!describe(h, own) || !own.is_regular) {
        ::CloseHandle(h);
        return -1;
    }
    if (info != nullptr) *info = own;
    return adopt(h);
}

int Win32FileServices::create_work(const std::string& path) {
    const std::wstring name = system_path(path);
    // Whatever holds the name is removed, never written through.
    if (!::DeleteFileW(name.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) return noted(-1);
    // Made exclusively, and nobody else may write it until it is closed.
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return noted(-1);
    return adopt(h);
}

// Windows has no file without a name that a directory's permissions and
// space decide: the dry run falls back on a work file of its own.
int Win32FileServices::create_unnamed_work(const std::string&) {
    error_ = EOPNOTSUPP;
    return -1;
}

long Win32FileServices::read(int h, void* buf, std::size_t n) {
    HANDLE handle = handle_of(h);
    if (handle == nullptr) return -1;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1U << 30));
    DWORD got = 0;
    if (!::ReadFile(handle, buf, want, &got, nullptr)) return noted(-1L);
    return static_cast<long>(got);
}

long Win32FileServices::write(int h, const void* buf, std::size_t n) {
    HANDLE handle = handle_of(h);
    if (handle == nullptr) return -1;
    const auto* p = static_cast<const unsigned char*>(buf);
    std::size_t left = n;
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1U << 30));
        DWORD put = 0;
        if (!::WriteFile(handle, p, chunk, &put, nullptr) || put == 0) return noted(-1L);
        p += put;
        left -= put;
    }
    return static_cast<long>(n);
}

bool Win32FileServices::seek_set(int h, std::uint64_t offset) {
    HANDLE handle = handle_of(h);
    if (handle == nullptr || offset > static_cast<std::uint64_t>(LLONG_MAX)) return false;
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(handle, to, nullptr, FILE_BEGIN) != 0;
}

bool Win32FileServices::seek_cur(int h, std::int64_t offset) {
    HANDLE handle = handle_of(h);
    if (handle == nullptr) return false;
    LARGE_INTEGER by{};
    by.QuadPart = offset;
    return ::SetFilePointerEx(handle, by, nullptr, FILE_CURRENT) != 0;
}

// Windows files carry no permission bits. The only one the tools read, the
// read-only attribute, is never given: a read-only source is not replaced,
// and a read-only work file could not be deleted after a failure.

bool Win32FileServices::sync(int h) {
    HANDLE handle = handle_of(h);
    return handle != nullptr && (::FlushFileBuffers(handle) != 0 || noted(false));
}

// Windows has no call that starts writing a range without waiting.
bool Win32FileServices::start_writeback(int, std::uint64_t, std::uint64_t) { return false; }

bool Win32FileServices::close(int h) {
    HANDLE handle = release(h);
    return handle != nullptr && ::CloseHandle(handle) != 0;
}

bool Win32FileServices::remove(const std::string& path) {
    return ::DeleteFileW(system_path(path).c_str()) != 0 || noted(false);
}

// Holes are not looked for there: every byte is read.
bool Win32FileServices::next_data(int, std::uint64_t offset, std::uint64_t& data_at) {
    data_at = offset;
    return true;
}

// Windows has no exchange of two names: the caller renames.
bool Win32FileServices::exchange(const std::string&, const std::string&) {
    error_ = ENOSYS;
    return false;
}

bool Win32FileServices::rename(const std::string& from, const std::string& to) {
    // Written through: the new name is on the disk when the call returns.
    return ::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
           noted(false);
}

// Without MOVEFILE_REPLACE_EXISTING the move fails where `to` exists.
bool Win32FileServices::rename_noreplace(const std::string& from, const std::string& to) {
    return ::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0 ||
           noted(false);
}

// A file system without hard links (FAT, exFAT) refuses the call as one
// it does not support: EOPNOTSUPP, so that the caller copies.
bool Win32FileServices::hard_link(const std::string& from, const std::string& to) {
    if (::CreateHardLinkW(system_path(to).c_str(), system_path(from).c_str(), nullptr)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
        error_ = EOPNOTSUPP;
        return false;
    }
    if (error == ERROR_TOO_MANY_LINKS) {
        error_ = EMLINK;
        return false;
    }
    return noted(false);
}

bool Win32FileServices::stat(const std::string& path, FileInfo& info) {
    HANDLE h = ::CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return noted(false);
    const bool ok = describe(h, info);
    ::CloseHandle(h);
    return ok;
}

bool Win32FileServices::sync_dir(const std::string& dir) {
    // A directory's entries are flushed through a handle opened for writing.
    HANDLE h = ::CreateFileW(system_path(dir.empty() ? "." : dir).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return noted(false);
    const bool ok = ::FlushFileBuffers(h) != 0;
    ::CloseHandle(h);
    return ok;
}

Resolve Win32FileServices::resolve(const std::string& dir, const std::string& name, std::string& found) {
    const std::wstring wide_name = to_wide(name);
    if (wide_name.empty() || wide_name.find_first_of(WILDCARDS) != std::wstring::npos ||
        wide_name.find_first_of(L"/\\:") != std::wstring::npos)
        return Resolve::not_found;
    const std::wstring wide_dir = system_path(dir.empty() ? "." : dir);
    // The file system's own lookup, blind to case where the directory is.
    WIN32_FIND_DATAW fd{};
    HANDLE f = ::FindFirstFileExW(system_path(join(dir.empty() ? "." : dir, name)).c_str(), FindExInfoBasic, &fd,
                                  FindExSearchNameMatch, nullptr, 0);
    const bool hit = f != INVALID_HANDLE_VALUE;
    if (hit) {
        ::FindClose(f);
        found = from_wide(fd.cFileName);
        if (found == name) return Resolve::exact;
    } else {
        const DWORD err = ::GetLastError();
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return noted(Resolve::error);
        // A directory that tells case apart may still hold the name in another case.
        if (!is_case_sensitive(wide_dir)) return Resolve::not_found;
    }
    // The name matched another spelling, or none: several entries that
    // differ only in case make the name ambiguous.
    WIN32_FIND_DATAW e{};
    HANDLE scan =
        ::FindFirstFileExW((wide_dir + L"\\*").c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr, 0);
    if (scan == INVALID_HANDLE_VALUE) return Resolve::error;
    int matches = 0;
    do {
        if (!same_ignoring_case(e.cFileName, wide_name)) continue;
        if (matches++ == 0 && !hit) found = from_wide(e.cFileName);
    } while (::FindNextFileW(scan, &e));
    const bool failed = ::GetLastError() != ERROR_NO_MORE_FILES;
    ::FindClose(scan);
    if (failed) return Resolve::error;
    // A hit that the scan does not see came by another name (a short 8.3 one).
    if (matches == 0) return hit ? Resolve::case_blind : Resolve::not_found;
    return matches == 1 ? Resolve::case_blind : Resolve::ambiguous;
}

int Win32FileServices::lock_dir(const std::string& dir) {
    // Every run of either tool in a directory opens the same file there
    // without sharing it, so a second run meets a sharing violation until
    // the first closes it, and they take turns. The file is deleted when its
    // handle closes, which the system does for a process that ends however
    // it ends, so none is left behind.
    HANDLE h = ::CreateFileW(system_path(join(dir.empty() ? "." : dir, LOCK_FILE_NAME)).c_str(), GENERIC_READ | DELETE,
                             0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD why = ::GetLastError();
        error_ = why == ERROR_SHARING_VIOLATION ? EWOULDBLOCK : errno_of(why);
        return -1;
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        error_ = EACCES;
        return -1;
    }
    return adopt(h);
}

bool Win32FileServices::unlock_dir(int lock) {
    HANDLE h = release(lock);
    return h != nullptr && ::CloseHandle(h) != 0;
}

// Notes the error of the call that just failed, as an errno number, and
// passes `result` on: every failing call goes through it.
template <typename T>
T Win32FileServices::noted(T result) {
    error_ = errno_of(::GetLastError());
    return result;
}

bool Win32FileServices::stat_open(int h, FileInfo& info) {
    HANDLE handle = handle_of(h);
    if (handle == nullptr) return false;
    return describe(handle, info) || noted(false);
}

// The security descriptor's DACL is what says who may read or write the
// file; it travels as one attribute, "security.dacl", in self-relative form
// (which is why open_read asks for READ_CONTROL and create_work for WRITE_DAC).
bool Win32FileServices::read_attributes(int h, FileAttributes& attrs) {
    HANDLE handle = handle_of(h);
    if (handle == nullptr) return false;
    FileInfo info;
    if (!describe(handle, info)) return noted(false);
    attrs = FileAttributes{};
    attrs.mode = info.mode & 07777;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &sd) !=
        ERROR_SUCCESS)
        return noted(false);
    const DWORD length = ::GetSecurityDescriptorLength(sd);
    attrs.xattrs.emplace_back("security.dacl", std::string(static_cast<const char*>(sd), length));
    ::LocalFree(sd);
    return true;
}

bool Win32FileServices::set_times(int h, const FileTimes& times) {
    HANDLE handle = handle_of(h);
    if (handle == nullptr) return false;
    const FILETIME access = file_time(times.atime_ns);
    const FILETIME write = file_time(times.mtime_ns);
    return ::SetFileTime(handle, nullptr, &access, &write) || noted(false);
}

bool Win32FileServices::write_attributes(int h, const FileAttributes& attrs) {
    HANDLE handle = handle_of(h);
    if (handle == nullptr) return false;
    for (const auto& [name, value] : attrs.xattrs) {
        if (name != "security.dacl") continue;
        auto* sd = const_cast<char*>(value.data());
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        if (!::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return noted(false);
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ::GetSecurityDescriptorControl(sd, &control, &revision);
        // A work file whose DACL is already the source's (both inherited
        // from the directory, the usual case) keeps it as it is.
        if (present && dacl != nullptr && same_dacl(handle, *dacl, control)) continue;
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
        if (::SetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr, present ? dacl : nullptr, nullptr) !=
            ERROR_SUCCESS)
            return noted(false);
        // A system that maps ACLs onto something coarser (Wine onto POSIX
        // permission bits) may have given another DACL: then the access the
        // source had cannot be kept, and nothing is replaced.
        if (present && dacl != nullptr && !same_dacl(handle, *dacl, control)) {
            error_ = EACCES;
            return false;
        }
    }
    return true;
}

// The read-only attribute, then the ACL: may this process write the data?
bool Win32FileServices::may_write(const std::string& path) {
    const std::wstring name = system_path(path);
    const DWORD attrs = ::GetFileAttributesW(name.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return noted(false);
    if ((attrs & FILE_ATTRIBUTE_READONLY) != 0) {
        error_ = EACCES;
        return false;
    }
    DWORD needed = 0;
    ::GetFileSecurityW(name.c_str(),
                       OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, 0,
                       &needed);
    std::vector<unsigned char> sd(needed);
    if (needed == 0 ||
        !::GetFileSecurityW(name.c_str(),
                            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            sd.data(), needed, &needed))
        return noted(false);
    HANDLE token = nullptr, impersonation = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &token)) return noted(false);
    const bool dup = ::DuplicateToken(token, SecurityImpersonation, &impersonation) != 0;
    ::CloseHandle(token);
    if (!dup) return noted(false);
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    DWORD wanted = FILE_WRITE_DATA;
    ::MapGenericMask(&wanted, &mapping);
    PRIVILEGE_SET privileges{};
    DWORD privileges_length = sizeof privileges;
    DWORD granted = 0;
    BOOL allowed = FALSE;
    const BOOL checked =
        ::AccessCheck(sd.data(), impersonation, wanted, &mapping, &privileges, &privileges_length, &granted, &allowed);
    ::CloseHandle(impersonation);
    if (!checked) return noted(false);
    if (!allowed) error_ = EACCES;
    return allowed != 0;
}

// No uid on Windows: every file reads as 0, and so does the caller, so the
// journal's owner check holds for every journal (an owner-SID check would
// be the Windows form of it).
std::uint32_t Win32FileServices::effective_user() { return 0; }

// Services over a directory that stays where it is: its handle is held
// without FILE_SHARE_DELETE, so nobody can rename or remove it (or put a
// link in its place) while the run works in it. A reparse point is refused.
std::unique_ptr<FileServices> Win32FileServices::open_directory(const std::string& dir) {
    const std::string path = is_absolute(dir) ? dir : base_ + (dir.empty() ? "." : dir);
    HANDLE h = ::CreateFileW(to_wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return noted(std::unique_ptr<FileServices>());
    FileInfo info;
    if (!describe(h, info) || !info.is_directory) {
        ::CloseHandle(h);
        error_ = ENOTDIR;
        return nullptr;
    }
    auto view = std::make_unique<Win32FileServices>(path);
    view->pinned_ = h;  // closed by the destructor
    return view;
}

int Win32FileServices::last_error() const { return error_; }

FileServices& win32_file_services() {
    static Win32FileServices services;
    return services;
}

}  // namespace plat
