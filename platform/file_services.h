// The one seam between the tools and the operating system's file services.
// Everything that crosses it is a whole-buffer transfer or a whole-file
// operation; per-byte work stays in byte_stream.h on our own buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// What the tools need to know of a file: its permission bits, the
// read-only test (the owner-write bit), and its identity.
struct FileInfo {
    std::uint32_t mode = 0;  // permission bits and file type, as stat() gives
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool is_regular = false;
    bool is_directory = false;
};

inline bool is_read_only(const FileInfo& info) { return (info.mode & 0200U) == 0; }

// Result of looking a name up in a directory without regard to ASCII case.
enum class Resolve {
    exact,      // an entry of exactly that name exists
    case_blind, // exactly one entry equals the name ignoring ASCII case
    not_found,  // no entry matches
    ambiguous,  // several entries match ignoring case and none exactly
    error,      // the directory could not be read
};

class FileServices {
public:
    virtual ~FileServices() = default;

    // Opens an existing file for reading. Returns a handle >= 0, or -1.
    // When info is given it receives the opened file's attributes.
    virtual int open_read(const std::string& path, FileInfo* info) = 0;
    // Creates a work file for writing, owner-only (0600). An existing entry
    // of that name is removed first, so a link there is never followed.
    virtual int create_work(const std::string& path) = 0;
    // Reads up to n bytes. Returns the count read, 0 at end of file, -1 on error.
    virtual long read(int h, void* buf, std::size_t n) = 0;
    // Writes n bytes. Returns n, or -1 when not all of them were written.
    virtual long write(int h, const void* buf, std::size_t n) = 0;
    virtual bool seek_set(int h, std::uint64_t offset) = 0;
    virtual bool seek_cur(int h, std::int64_t offset) = 0;
    // Gives an open file the permission bits of another.
    virtual bool set_mode(int h, std::uint32_t mode) = 0;
    virtual bool sync(int h) = 0;
    // Starts writing a range of an open file to the disk without waiting
    // for it: a hint that lets the final sync find less to do. Nothing
    // depends on its result.
    virtual bool start_writeback(int h, std::uint64_t offset, std::uint64_t length) = 0;
    virtual bool close(int h) = 0;
    virtual bool remove(const std::string& path) = 0;
    // Atomically replaces `to` with `from`.
    virtual bool rename(const std::string& from, const std::string& to) = 0;
    virtual bool stat(const std::string& path, FileInfo& info) = 0;
    // Makes a directory's entries (a rename, a new file) durable.
    virtual bool sync_dir(const std::string& dir) = 0;
    // Looks `name` up in `dir` ignoring ASCII letter case; `found` receives
    // the entry's spelling on disk for exact and case_blind.
    virtual Resolve resolve(const std::string& dir, const std::string& name, std::string& found) = 0;
    // Takes an exclusive lock on a directory, waiting for other holders.
    // Returns a lock handle >= 0, or -1.
    virtual int lock_dir(const std::string& dir) = 0;
    virtual bool unlock_dir(int lock) = 0;
};

// The real thing. Relative paths are taken from `base_dir` (the current
// directory by default), so tests can run tools in a scratch directory.
class PosixFileServices final : public FileServices {
public:
    PosixFileServices();
    explicit PosixFileServices(const std::string& base_dir);
    ~PosixFileServices() override;
    PosixFileServices(const PosixFileServices&) = delete;
    PosixFileServices& operator=(const PosixFileServices&) = delete;

    bool ok() const { return base_fd_ != -1; }

    int open_read(const std::string& path, FileInfo* info) override;
    int create_work(const std::string& path) override;
    long read(int h, void* buf, std::size_t n) override;
    long write(int h, const void* buf, std::size_t n) override;
    bool seek_set(int h, std::uint64_t offset) override;
    bool seek_cur(int h, std::int64_t offset) override;
    bool set_mode(int h, std::uint32_t mode) override;
    bool sync(int h) override;
    bool start_writeback(int h, std::uint64_t offset, std::uint64_t length) override;
    bool close(int h) override;
    bool remove(const std::string& path) override;
    bool rename(const std::string& from, const std::string& to) override;
    bool stat(const std::string& path, FileInfo& info) override;
    bool sync_dir(const std::string& dir) override;
    Resolve resolve(const std::string& dir, const std::string& name, std::string& found) override;
    int lock_dir(const std::string& dir) override;
    bool unlock_dir(int lock) override;

private:
    int base_fd_;
    bool owns_base_;
};

// Process-wide instance over the current directory.
FileServices& posix_file_services();

// True when a and b differ only in ASCII letter case. The byte after a
// Shift_JIS lead byte belongs to a two-byte character and is compared
// exactly (sjis_name.h).
bool equal_ignoring_ascii_case(const std::string& a, const std::string& b);

// The directory part of a path, up to and including its last '/', or "."
// when it has none; the form the directory operations above take.
std::string directory_of(const std::string& path);

}  // namespace plat
