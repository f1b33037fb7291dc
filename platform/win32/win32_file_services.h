// File services over the Win32 API, for the Windows build. Names are WTF-8
// (see wtf8.h) and become UTF-16 for the system; relative names are taken
// from a base directory.
#pragma once

#include <string>
#include <vector>

#include "platform/file_services.h"

namespace plat {

// The file each directory lock holds open, unshared, while it lasts; it is
// deleted when the lock ends (the holder's end included, a killed one's too).
inline constexpr char LOCK_FILE_NAME[] = "QMLOCK.$$$";

class Win32FileServices final : public FileServices {
public:
    Win32FileServices();
    explicit Win32FileServices(const std::string& base_dir);
    ~Win32FileServices() override;
    Win32FileServices(const Win32FileServices&) = delete;
    Win32FileServices& operator=(const Win32FileServices&) = delete;

    bool ok() const { return base_ok_; }

    int open_read(const std::string& path, FileInfo& info) override;
    int create_work(const std::string& path) override;
    int create_unnamed_work(const std::string& path) override;
    long read(int h, void* buf, std::size_t n) override;
    long write(int h, const void* buf, std::size_t n) override;
    bool seek_set(int h, std::uint64_t offset) override;
    bool seek_cur(int h, std::int64_t offset) override;
    bool next_data(int h, std::uint64_t offset, std::uint64_t& data_at) override;
    bool stat_open(int h, FileInfo& info) override;
    bool read_attributes(int h, FileAttributes& attrs) override;
    bool write_attributes(int h, const FileAttributes& attrs) override;
    bool set_times(int h, const FileTimes& times) override;
    bool sync(int h) override;
    bool start_writeback(int h, std::uint64_t offset, std::uint64_t length) override;
    bool close(int h) override;
    bool remove(const std::string& path) override;
    bool rename(const std::string& from, const std::string& to) override;
    bool exchange(const std::string& a, const std::string& b) override;
    bool hard_link(const std::string& from, const std::string& to) override;
    bool rename_noreplace(const std::string& from, const std::string& to) override;
    bool stat(const std::string& path, FileInfo& info) override;
    bool may_write(const std::string& path) override;
    std::uint32_t effective_user() override;
    bool sync_dir(const std::string& dir) override;
    Resolve resolve(const std::string& dir, const std::string& name, std::string& found) override;
    int lock_dir(const std::string& dir) override;
    bool unlock_dir(int lock) override;
    std::unique_ptr<FileServices> open_directory(const std::string& dir) override;
    int last_error() const override;

private:
    std::wstring system_path(const std::string& path) const;
    int adopt(void* handle);
    void* handle_of(int h) const;
    void* release(int h);

    std::string base_;  // empty, or a directory ending in a separator
    bool base_ok_ = true;
    std::vector<void*> handles_;  // our handle numbers index this; null when free
    void* pinned_ = nullptr;      // the directory's handle, for open_directory's services
    int error_ = 0;
    template <typename T>
    T noted(T result);
};

FileServices& win32_file_services();

}  // namespace plat
