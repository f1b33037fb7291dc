// The page's front end: both tools in one module, beside the programs'
// converter/main.cpp and widener/main.cpp. The page's worker script puts
// the files the user chose in one folder (page_folder.h), runs a tool on
// them by its command line, exactly as in a terminal, and takes back the
// files it wrote; nothing here reaches the user's own files. While a tool
// reads its sources and writes its results, the page is told how far it
// has come; after the run, it is told which files the tool read and which
// it replaced (tool_files()), so that it offers what the tool took.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "converter/context.h"
#include "converter/frontend.h"
#include "platform/forwarding_file_services.h"
#include "platform/memory/page_folder.h"
#include "system_file_services.h"
#include "widener/frontend.h"

// The page's report of progress (web/qmtools-worker.js).
extern "C" __attribute__((import_module("page"), import_name("progress"))) void page_progress(double done,
                                                                                              double total);

namespace {

// The folder a run works in, the total size of the files put there, and
// the messages and files of the last run. A program started without the
// page (start_program) works in the folder too.
struct Page {
    Page() { plat::set_native_file_services(*folder); }
    void empty() {
        folder = std::make_unique<plat::PageFolder>();
        plat::set_native_file_services(*folder);
        total_size = 0;
    }

    std::unique_ptr<plat::PageFolder> folder = std::make_unique<plat::PageFolder>();
    std::uint64_t total_size = 0;
    std::string messages;
    std::string files;
};

Page& page() {
    static Page p;
    return p;
}

// The folder as a run sees it. Every call is passed on. For each file opened
// for reading it notes the furthest byte read or sought to, and counts the
// whole file once it is closed (a file only sampled is done then); it adds
// the bytes written, and tells the page each time the sum has grown by
// another hundredth of the work: the files' total and the bytes the page
// expects to be written.
class RunFolder final : public plat::ForwardingFileServices {
public:
    RunFolder(plat::FileServices& folder, std::uint64_t total) : ForwardingFileServices(folder), total_(total) {}

    int open_read(const std::string& path, plat::FileInfo& info) override {
        const int h = inner().open_read(path, info);
        if (h < 0) return h;
        open_[h] = Source{info.ino, info.size, 0};
        read_.emplace(base_name(path), info.ino);
        return h;
    }
    long write(int h, const void* buf, std::size_t n) override {
        const long put = inner().write(h, buf, n);
        if (put > 0) add(static_cast<std::uint64_t>(put));
        return put;
    }
    long read(int h, void* buf, std::size_t n) override {
        const long got = inner().read(h, buf, n);
        if (got > 0) moved(h, position(h) + static_cast<std::uint64_t>(got));
        return got;
    }
    bool seek_set(int h, std::uint64_t offset) override {
        if (!inner().seek_set(h, offset)) return false;
        moved(h, offset);
        return true;
    }
    bool seek_cur(int h, std::int64_t offset) override {
        if (!inner().seek_cur(h, offset)) return false;
        moved(h, position(h) + static_cast<std::uint64_t>(offset));
        return true;
    }
    bool close(int h) override {
        const auto it = open_.find(h);
        if (it != open_.end()) moved(h, it->second.size);
        open_.erase(h);
        return inner().close(h);
    }

    // The files the run opened for reading, one a line: "R name" for one
    // left as it was, "W name" for one the run replaced (another file is
    // under the name now).
    std::string files_taken() {
        std::string list;
        for (const auto& [name, ino] : read_) {
            plat::FileInfo now;
            const bool replaced = inner().stat(name, now) && now.ino != ino;
            list += (replaced ? "W " : "R ") + name + '\n';
        }
        return list;
    }

private:
    struct Source {
        std::uint64_t ino;
        std::uint64_t size;
        std::uint64_t position;
    };

    std::uint64_t position(int h) const {
        const auto it = open_.find(h);
        return it == open_.end() ? 0 : it->second.position;
    }
    void moved(int h, std::uint64_t to) {
        const auto it = open_.find(h);
        if (it == open_.end()) return;
        Source& source = it->second;
        source.position = to;
        std::uint64_t& furthest = furthest_[source.ino];
        const std::uint64_t reached = to < source.size ? to : source.size;
        if (reached <= furthest) return;
        const std::uint64_t gained = reached - furthest;
        furthest = reached;
        add(gained);
    }
    void add(std::uint64_t bytes) {
        done_ += bytes;
        if (done_ < next_report_ || total_ == 0) return;
        page_progress(static_cast<double>(done_ < total_ ? done_ : total_), static_cast<double>(total_));
        next_report_ = done_ + total_ / 100;
    }

    // A name as the folder lists it: without the directory it was opened in.
    static std::string base_name(const std::string& path) {
        const std::size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    const std::uint64_t total_;
    std::map<std::string, std::uint64_t> read_;  // name -> the file's number when first opened
    std::map<int, Source> open_;
    std::map<std::uint64_t, std::uint64_t> furthest_;  // by file
    std::uint64_t done_ = 0;
    std::uint64_t next_report_ = 0;
};

std::string name_of(const char* name, std::size_t size) { return std::string(name, size); }

}  // namespace

extern "C" {

// Empties the folder.
EMSCRIPTEN_KEEPALIVE void folder_empty() { page().empty(); }

// Puts the worker's Blob `blob` of `size` bytes in the folder under `name`
// (PageFolder::add): 0, or -1 when memory is short or the name is no file's.
EMSCRIPTEN_KEEPALIVE int folder_add(const char* name, std::size_t name_size, int blob, double size) {
    try {
        if (!page().folder->add(name_of(name, name_size), blob, static_cast<std::uint64_t>(size))) return -1;
        page().total_size += static_cast<std::uint64_t>(size);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// The worker's Blob holding the file under `name` now (PageFolder::blob_of),
// or 0.
EMSCRIPTEN_KEEPALIVE int folder_blob(const char* name, std::size_t name_size) {
    try {
        std::uint64_t size = 0;
        return page().folder->blob_of(name_of(name, name_size), size);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Runs a tool in the folder. `command_line` holds `size` bytes: the
// arguments, each ended by a NUL, the first naming the tool ("qmconv" or
// "qmwide"); `expected_writes` is how many bytes the page expects the run
// to write, for its progress. Returns the tool's exit status, with what it
// printed in tool_messages() and the files it read in tool_files(); -1 for
// a tool of another name, or when memory is short before the tool could
// start.
EMSCRIPTEN_KEEPALIVE int tool_run(const char* command_line, std::size_t size, double expected_writes) {
    Page& p = page();
    p.messages.clear();
    p.files.clear();
    try {
        std::vector<std::string> args;
        for (std::size_t at = 0; at < size;) {
            std::size_t end = at;
            while (end < size && command_line[end] != '\0') ++end;
            args.emplace_back(command_line + at, end - at);
            at = end + 1;
        }
        if (args.empty()) return -1;
        const std::string tool = args.front();
        args.erase(args.begin());
        plat::StringConsole con(plat::ConsoleEncoding::utf8);
        RunFolder files(*p.folder, p.total_size + static_cast<std::uint64_t>(expected_writes));
        int status = -1;
        if (tool == "qmconv") {
            qmconv::ConvContext ctx(files, con);
            status = qmconv::run_qmconv(ctx, args);
        } else if (tool == "qmwide") {
            status = qmwide::run_qmwide(files, con, args);
        }
        p.messages = std::move(con.text);
        p.files = files.files_taken();
        return status;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

EMSCRIPTEN_KEEPALIVE const char* tool_messages() { return page().messages.data(); }

EMSCRIPTEN_KEEPALIVE std::size_t tool_messages_size() { return page().messages.size(); }

EMSCRIPTEN_KEEPALIVE const char* tool_files() { return page().files.data(); }

EMSCRIPTEN_KEEPALIVE std::size_t tool_files_size() { return page().files.size(); }

}  // extern "C"
