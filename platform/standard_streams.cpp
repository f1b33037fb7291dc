/*
 * Offers the process's standard input and output, and at most one file opened by name, through the
 * FileServices interface. Reads, writes and seeks check the caller's handle first, then go on to
 * the system's functions, which store the cause of a failure in error_. The open file and the last
 * error belong to one object that all callers share, so last_error() has to be read before another
 * call fails.
 */
#include "platform/standard_streams.h"

#include <cerrno>

namespace plat {

namespace {

// The handle of the file opened by name.
constexpr int NAMED_INPUT = 2;

class StandardStreamFiles final : public FileServices {
public:
    ~StandardStreamFiles() override {
        if (named_ >= 0) close_named_input(named_);
    }

    long read(int h, void* buf, std::size_t n) override {
        // With no file open, handle 2 falls through to the next check and fails with EBADF, so -1
        // never reaches the system as a descriptor.
        if (h == NAMED_INPUT && named_ >= 0) return read_named_input(named_, buf, n, error_);
        if (h != STANDARD_INPUT) return bad_handle<long>(-1);
        return read_standard_input(buf, n, error_);
    }
    long write(int h, const void* buf, std::size_t n) override {
        if (h != STANDARD_OUTPUT) return bad_handle<long>(-1);
        return write_standard_output(buf, n, error_);
    }
    bool close(int h) override {
        if (h == NAMED_INPUT && named_ >= 0) {
            close_named_input(named_);
            // Forgetting the descriptor lets open_read() work again and keeps the destructor from
            // closing a number the system may have given to another file since.
            named_ = -1;
            return true;
        }
        return h == STANDARD_INPUT || h == STANDARD_OUTPUT || bad_handle(false);
    }
    // One named file at a time.
    int open_read(const std::string& path, FileInfo& info) override {
        // A second open fails with EBADF and leaves the first file open and its position
        // unchanged.
        if (named_ >= 0) return bad_handle(-1);
        info = FileInfo{};
        named_ = open_named_input(path, info.is_regular, error_);
        return named_ >= 0 ? NAMED_INPUT : -1;
    }
    bool seek_set(int h, std::uint64_t offset) override {
        // The standard handles fail here with ENOSYS, not EBADF, even where input is redirected
        // from a file that could seek.
        if (h != NAMED_INPUT || named_ < 0) return none(false);
        return seek_named_input(named_, offset, error_);
    }
    int last_error() const override { return error_; }

    // Nothing else is a standard stream's.
    int create_work(const std::string&) override { return none(-1); }
    int create_unnamed_work(const std::string&) override { return none(-1); }
    bool seek_cur(int, std::int64_t) override { return none(false); }
    bool next_data(int, std::uint64_t, std::uint64_t&) override { return none(false); }
    bool stat_open(int, FileInfo&) override { return none(false); }
    bool read_attributes(int, FileAttributes&) override { return none(false); }
    bool write_attributes(int, const FileAttributes&) override { return none(false); }
    bool set_times(int, const FileTimes&) override { return none(false); }
    bool sync(int) override { return none(false); }
    bool start_writeback(int, std::uint64_t, std::uint64_t) override { return none(false); }
    bool remove(const std::string&) override { return none(false); }
    bool rename(const std::string&, const std::string&) override { return none(false); }
    bool exchange(const std::string&, const std::string&) override { return none(false); }
    bool hard_link(const std::string&, const std::string&) override { return none(false); }
    bool rename_noreplace(const std::string&, const std::string&) override { return none(false); }
    bool stat(const std::string&, FileInfo&) override { return none(false); }
    bool may_write(const std::string&) override { return none(false); }
    std::uint32_t effective_user() override { return 0; }
    bool sync_dir(const std::string&) override { return none(false); }
    Resolve resolve(const std::string&, const std::string&, std::string&) override { return none(Resolve::error); }
    int lock_dir(const std::string&) override { return none(-1); }
    bool unlock_dir(int) override { return none(false); }
    std::unique_ptr<FileServices> open_directory(const std::string&) override { return none(nullptr); }

private:
    // Records ENOSYS and hands back the given failure value, so that an override is one
    // expression; nullptr becomes an empty unique_ptr.
    template <typename T>
    T none(T result) {
        error_ = ENOSYS;
        return result;
    }
    template <typename T>
    T bad_handle(T result) {
        error_ = EBADF;
        return result;
    }

    int error_ = 0;
    int named_ = -1;  // the descriptor of the file opened by name
};

}  // namespace

FileServices& standard_stream_files() {
    // Built on the first call; at a normal exit its destructor closes a named file still open.
    static StandardStreamFiles files;
    return files;
}

}  // namespace plat
