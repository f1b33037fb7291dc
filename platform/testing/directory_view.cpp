// Services relative to a directory of another's, by joining names to it.
#include "platform/testing/directory_view.h"

namespace plat {

namespace {

// Only the calls that take a path go through at(); handles, locks and error numbers are the
// parent's own and pass unchanged. A handle opened through the view is therefore just as valid on
// the parent.
class DirectoryView final : public FileServices {
public:
    DirectoryView(FileServices& parent, const std::string& dir) : parent_(parent), prefix_(prefix_of(dir)) {}

    int open_read(const std::string& path, FileInfo& info) override { return parent_.open_read(at(path), info); }
    int create_work(const std::string& path) override { return parent_.create_work(at(path)); }
    long read(int h, void* buf, std::size_t n) override { return parent_.read(h, buf, n); }
    long write(int h, const void* buf, std::size_t n) override { return parent_.write(h, buf, n); }
    bool seek_set(int h, std::uint64_t offset) override { return parent_.seek_set(h, offset); }
    bool seek_cur(int h, std::int64_t offset) override { return parent_.seek_cur(h, offset); }
    bool stat_open(int h, FileInfo& info) override { return parent_.stat_open(h, info); }
    bool read_attributes(int h, FileAttributes& attrs) override { return parent_.read_attributes(h, attrs); }
    bool write_attributes(int h, const FileAttributes& attrs) override { return parent_.write_attributes(h, attrs); }
    bool sync(int h) override { return parent_.sync(h); }
    bool start_writeback(int h, std::uint64_t offset, std::uint64_t length) override {
        return parent_.start_writeback(h, offset, length);
    }
    bool close(int h) override { return parent_.close(h); }
    bool remove(const std::string& path) override { return parent_.remove(at(path)); }
    bool rename(const std::string& from, const std::string& to) override { return parent_.rename(at(from), at(to)); }
    bool stat(const std::string& path, FileInfo& info) override { return parent_.stat(at(path), info); }
    bool may_write(const std::string& path) override { return parent_.may_write(at(path)); }
    std::uint32_t effective_user() override { return parent_.effective_user(); }
    bool sync_dir(const std::string& dir) override { return parent_.sync_dir(at(dir)); }
    // Only dir is joined. The name is looked up within that directory, and found comes back as the
    // parent gives it, with no prefix to strip.
    Resolve resolve(const std::string& dir, const std::string& name, std::string& found) override {
        return parent_.resolve(at(dir), name, found);
    }
    int lock_dir(const std::string& dir) override { return parent_.lock_dir(at(dir)); }
    bool unlock_dir(int lock) override { return parent_.unlock_dir(lock); }
    // Nested views add up: in a view of "a", opening "b" asks the parent for "a/b".
    std::unique_ptr<FileServices> open_directory(const std::string& dir) override {
        return parent_.open_directory(at(dir));
    }
    int last_error() const override { return parent_.last_error(); }

private:
    // The prefix is either empty, for the parent's own directory, or ends in one slash, so at()
    // can simply concatenate: "a" and "a/" both give "a/".
    static std::string prefix_of(const std::string& dir) {
        if (dir.empty() || dir == "." || dir == "./") return {};
        return dir.back() == '/' ? dir : dir + "/";
    }
    std::string at(const std::string& path) const {
        if (prefix_.empty()) return path;
        // The directory itself is named by its prefix, so "." in a view of "a" becomes "a/".
        if (path.empty() || path == ".") return prefix_;
        return prefix_ + path;
    }

    // Held by reference and not owned: the parent has to outlive the view.
    FileServices& parent_;
    const std::string prefix_;
};

}  // namespace

std::unique_ptr<FileServices> directory_view(FileServices& parent, const std::string& dir) {
    return std::make_unique<DirectoryView>(parent, dir);
}

}  // namespace plat
