#include "platform/standard_streams.h"

#include <atomic>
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
        int error = 0;
        long got = -1;
        if (h == NAMED_INPUT && named_ >= 0) {
            got = read_named_input(named_, buf, n, error);
        } else if (h == STANDARD_INPUT) {
            got = read_standard_input(buf, n, error);
        } else {
            error = EBADF;
        }
        if (got < 0) error_ = error;
        return got;
    }
    long write(int h, const void* buf, std::size_t n) override {
        if (h != STANDARD_OUTPUT) return bad_handle<long>(-1);
        int error = 0;
        const long put = write_standard_output(buf, n, error);
        if (put < 0) error_ = error;
        return put;
    }
    bool stat_open(int h, FileInfo& info) override {
        info = FileInfo{};
        if (h == NAMED_INPUT && named_ >= 0) {
            info.is_regular = named_regular_;
            return true;
        }
        if (h != STANDARD_INPUT && h != STANDARD_OUTPUT) return bad_handle(false);
        int error = 0;
        if (standard_stream_is_regular(h, info.is_regular, error)) return true;
        error_ = error;
        return false;
    }
    // Only system calls of their own: reading on one thread and writing on
    // another is what the system does for any two descriptors.
    bool concurrent_transfers() const override { return true; }
    bool close(int h) override {
        if (h == NAMED_INPUT && named_ >= 0) {
            close_named_input(named_);
            named_ = -1;
            return true;
        }
        return h == STANDARD_INPUT || h == STANDARD_OUTPUT || bad_handle(false);
    }
    // One named file at a time.
    int open_read(const std::string& path, FileInfo& info) override {
        if (named_ >= 0) return bad_handle(-1);
        info = FileInfo{};
        int error = 0;
        named_ = open_named_input(path, info.is_regular, error);
        if (named_ < 0) {
            error_ = error;
            return -1;
        }
        named_regular_ = info.is_regular;
        return NAMED_INPUT;
    }
    bool seek_set(int h, std::uint64_t offset) override {
        if (h != NAMED_INPUT || named_ < 0) return none(false);
        int error = 0;
        if (seek_named_input(named_, offset, error)) return true;
        error_ = error;
        return false;
    }
    int last_error() const override { return error_; }

    // Nothing else is a standard stream's.
    int create_work(const std::string&) override { return none(-1); }
    int create_unnamed_work(const std::string&) override { return none(-1); }
    bool seek_cur(int, std::int64_t) override { return none(false); }
    bool next_data(int, std::uint64_t, std::uint64_t&) override { return none(false); }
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

    // Set by whichever thread failed last.
    std::atomic<int> error_ = 0;
    int named_ = -1;  // the descriptor of the file opened by name
    bool named_regular_ = false;
};

}  // namespace

FileServices& standard_stream_files() {
    static StandardStreamFiles files;
    return files;
}

}  // namespace plat
