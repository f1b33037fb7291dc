// Services relative to a directory of another's, by joining names to it.
#include "platform/memory/directory_view.h"

#include "platform/forwarding_file_services.h"

namespace plat {

namespace {

// Calls on handles, and those without a name, go to the parent unchanged.
class DirectoryView final : public ForwardingFileServices {
public:
    // Looks nothing up: a dir that does not exist shows only when a call on a joined name fails.
    DirectoryView(FileServices& parent, const std::string& dir)
        : ForwardingFileServices(parent), prefix_(prefix_of(dir)) {}

    // Asked of the parent explicitly, because the forwarding base leaves the interface's false in
    // place. Transfers go straight to the parent's handles, so its answer holds here.
    bool concurrent_transfers() const override { return inner().concurrent_transfers(); }
    int open_read(const std::string& path, FileInfo& info) override { return inner().open_read(at(path), info); }
    int create_work(const std::string& path) override { return inner().create_work(at(path)); }
    int create_unnamed_work(const std::string& path) override { return inner().create_unnamed_work(at(path)); }
    bool remove(const std::string& path) override { return inner().remove(at(path)); }
    bool rename(const std::string& from, const std::string& to) override { return inner().rename(at(from), at(to)); }
    bool exchange(const std::string& a, const std::string& b) override { return inner().exchange(at(a), at(b)); }
    bool hard_link(const std::string& from, const std::string& to) override {
        return inner().hard_link(at(from), at(to));
    }
    bool rename_noreplace(const std::string& from, const std::string& to) override {
        return inner().rename_noreplace(at(from), at(to));
    }
    bool stat(const std::string& path, FileInfo& info) override { return inner().stat(at(path), info); }
    bool may_write(const std::string& path) override { return inner().may_write(at(path)); }
    bool sync_dir(const std::string& dir) override { return inner().sync_dir(at(dir)); }
    Resolve resolve(const std::string& dir, const std::string& name, std::string& found) override {
        // Only dir is joined: name is an entry within it, and found comes back as the parent gives
        // it, without the prefix.
        return inner().resolve(at(dir), name, found);
    }
    // The handle is the parent's own, so the inherited unlock_dir() can pass it back unchanged.
    int lock_dir(const std::string& dir) override { return inner().lock_dir(at(dir)); }
    // The parent's own services for the joined name: a view of a view is
    // one view of the parent.
    std::unique_ptr<FileServices> open_directory(const std::string& dir) override {
        return inner().open_directory(at(dir));
    }

private:
    // Ends the prefix in a slash so that at() can simply concatenate: "sub" and "sub/" both give
    // "sub/", and "/" stays "/". The parent's own directory gives an empty prefix, which leaves
    // names as they are.
    static std::string prefix_of(const std::string& dir) {
        if (dir.empty() || dir == "." || dir == "./") return {};
        return dir.back() == '/' ? dir : dir + "/";
    }
    std::string at(const std::string& path) const {
        if (prefix_.empty()) return path;
        // These name the view's own directory: with prefix "sub/", sync_dir(".") reaches the
        // parent as "sub/", while a name "a" becomes "sub/a" below.
        if (path.empty() || path == ".") return prefix_;
        return prefix_ + path;
    }

    const std::string prefix_;
};

}  // namespace

std::unique_ptr<FileServices> directory_view(FileServices& parent, const std::string& dir) {
    return std::make_unique<DirectoryView>(parent, dir);
}

}  // namespace plat
