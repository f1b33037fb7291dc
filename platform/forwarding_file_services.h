// File services that pass every call on to another implementation: the one
// place besides the implementations that writes the interface out. The
// page's view of its folder, the test doubles and the tests' own watchers
// derive from it and override only the calls they change.
#pragma once

#include "platform/file_services.h"
#include "platform/memory/directory_view.h"

namespace plat {

// Hands the calls of the interface to the wrapped services with arguments and results untouched,
// so a derived class starts from complete behaviour and replaces single calls. Opening a directory
// differs: the wrapped services only tell whether it opens, and the result is a view that joins
// the directory to names and calls back into this object. No state is kept beyond the reference,
// so handles, locks and the last error are those of the wrapped services. concurrent_transfers()
// is not passed on, so the interface's false holds unless a derived class overrides it.
class ForwardingFileServices : public FileServices {
public:
    // Keeps a reference without ownership: inner must outlive this object and the views opened
    // from it.
    explicit ForwardingFileServices(FileServices& inner) : inner_(inner) {}

    int open_read(const std::string& path, FileInfo& info) override { return inner_.open_read(path, info); }
    int create_work(const std::string& path) override { return inner_.create_work(path); }
    int create_unnamed_work(const std::string& path) override { return inner_.create_unnamed_work(path); }
    long read(int h, void* buf, std::size_t n) override { return inner_.read(h, buf, n); }
    long write(int h, const void* buf, std::size_t n) override { return inner_.write(h, buf, n); }
    bool seek_set(int h, std::uint64_t offset) override { return inner_.seek_set(h, offset); }
    bool seek_cur(int h, std::int64_t offset) override { return inner_.seek_cur(h, offset); }
    bool next_data(int h, std::uint64_t offset, std::uint64_t& data_at) override {
        return inner_.next_data(h, offset, data_at);
    }
    bool stat_open(int h, FileInfo& info) override { return inner_.stat_open(h, info); }
    bool read_attributes(int h, FileAttributes& attrs) override { return inner_.read_attributes(h, attrs); }
    bool write_attributes(int h, const FileAttributes& attrs) override { return inner_.write_attributes(h, attrs); }
    bool set_times(int h, const FileTimes& times) override { return inner_.set_times(h, times); }
    bool sync(int h) override { return inner_.sync(h); }
    bool start_writeback(int h, std::uint64_t offset, std::uint64_t length) override {
        return inner_.start_writeback(h, offset, length);
    }
    bool close(int h) override { return inner_.close(h); }
    bool remove(const std::string& path) override { return inner_.remove(path); }
    bool rename(const std::string& from, const std::string& to) override { return inner_.rename(from, to); }
    bool exchange(const std::string& a, const std::string& b) override { return inner_.exchange(a, b); }
    bool hard_link(const std::string& from, const std::string& to) override { return inner_.hard_link(from, to); }
    bool rename_noreplace(const std::string& from, const std::string& to) override {
        return inner_.rename_noreplace(from, to);
    }
    bool stat(const std::string& path, FileInfo& info) override { return inner_.stat(path, info); }
    bool may_write(const std::string& path) override { return inner_.may_write(path); }
    std::uint32_t effective_user() override { return inner_.effective_user(); }
    bool sync_dir(const std::string& dir) override { return inner_.sync_dir(dir); }
    Resolve resolve(const std::string& dir, const std::string& name, std::string& found) override {
        return inner_.resolve(dir, name, found);
    }
    int lock_dir(const std::string& dir) override { return inner_.lock_dir(dir); }
    bool unlock_dir(int lock) override { return inner_.unlock_dir(lock); }
    // The directory's calls come back through this object, so that what a
    // derived class changes applies there too.
    std::unique_ptr<FileServices> open_directory(const std::string& dir) override {
        // The services opened here serve as a test and are destroyed at the end of the condition,
        // before the view is made. On failure the null comes with the wrapped services' error in
        // last_error().
        if (!inner_.open_directory(dir)) return nullptr;
        // With dir "sub", the view's stat("a") becomes this object's stat("sub/a"), an override
        // included. The view refers to this object, so it must be destroyed first.
        return directory_view(*this, dir);
    }
    // An override that fails without calling inner() has to override this too, or callers see the
    // error of an earlier call.
    int last_error() const override { return inner_.last_error(); }

protected:
    FileServices& inner() const { return inner_; }

private:
    FileServices& inner_;
};

}  // namespace plat
