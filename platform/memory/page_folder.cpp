#include "platform/memory/page_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_names.h"
#include "platform/memory/directory_view.h"

// The worker's Blobs (web/qmtools-worker.js), by number; 0 is none. A
// native build (the tests') defines them itself.
#ifdef __EMSCRIPTEN__
#define QM_PAGE_IMPORT(name) __attribute__((import_module("page"), import_name(name)))
#else
#define QM_PAGE_IMPORT(name)
#endif
// Reads up to `n` bytes at `offset` of a Blob: the count read, or -1.
extern "C" QM_PAGE_IMPORT("blob_read") long page_blob_read(int blob, double offset, void* buf, std::size_t n);
// A new Blob: the `size` bytes of `blob` with the `n` bytes at `bytes` in
// place of its own from `at` on (zeros between its end and `at`); 0 when
// it cannot be made.
extern "C" QM_PAGE_IMPORT("blob_splice") int page_blob_splice(int blob, double size, double at, const void* bytes,
                                                              std::size_t n);
// The worker may let the Blob go.
extern "C" QM_PAGE_IMPORT("blob_drop") void page_blob_drop(int blob);

namespace plat {

using namespace memory_folder;

PageFile::~PageFile() {
    if (blob != 0) page_blob_drop(blob);
}

std::uint64_t PageFile::size() const {
    return pending.empty() ? stored : std::max<std::uint64_t>(stored, pending_at + pending.size());
}

bool PageFile::store() {
    if (pending.empty()) return true;
    const int made = page_blob_splice(blob, static_cast<double>(stored), static_cast<double>(pending_at),
                                      pending.data(), pending.size());
    if (made == 0) return false;
    if (blob != 0) page_blob_drop(blob);
    blob = made;
    stored = std::max<std::uint64_t>(stored, pending_at + pending.size());
    pending.clear();
    return true;
}

std::string PageFolder::normal(const std::string& path) {
    std::string p = path;
    while (p.compare(0, 2, "./") == 0) p.erase(0, 2);
    return p == "." ? std::string() : p;
}

FileInfo PageFolder::info_of(const Node& node) const { return file_info(node, node.size(), links_to(entries_, node)); }

std::shared_ptr<PageFile> PageFolder::new_node(std::uint32_t mode) {
    auto node = std::make_shared<Node>();
    node->mode = TYPE_REGULAR | mode;
    node->uid = node->gid = USER;
    node->ino = next_ino_++;
    node->mtime = clock_++;
    return node;
}

bool PageFolder::add(const std::string& name, int blob, std::uint64_t size) {
    const std::string p = normal(name);
    if (p.empty() || p.find('/') != std::string::npos) {
        if (blob != 0) page_blob_drop(blob);
        return fail(ENOENT);
    }
    auto node = new_node(0644);
    node->blob = blob;
    node->stored = size;
    entries_[p] = std::move(node);
    return true;
}

int PageFolder::blob_of(const std::string& name, std::uint64_t& size) {
    auto it = entries_.find(normal(name));
    if (it == entries_.end()) return 0;
    Node& node = *it->second;
    if (!node.store()) return 0;
    // An empty file has a Blob too, for the page to offer.
    if (node.blob == 0) node.blob = page_blob_splice(0, 0, 0, nullptr, 0);
    size = node.stored;
    return node.blob;
}

int PageFolder::open_read(const std::string& path, FileInfo& info) {
    const std::string p = normal(path);
    auto it = entries_.find(p);
    if (it != entries_.end()) {
        info = info_of(*it->second);
        return open_handle(it->second, false);
    }
    if (!p.empty()) {
        error_ = ENOENT;
        return -1;
    }
    // The folder opens for reading; reading it fails.
    info = directory_info();
    return open_handle(nullptr, false);
}

int PageFolder::create_unnamed_work(const std::string&) {
    fail(EOPNOTSUPP);
    return -1;
}

int PageFolder::create_work(const std::string& path) {
    const std::string p = normal(path);
    if (p.empty() || p.find('/') != std::string::npos) {
        error_ = p.empty() ? EISDIR : ENOENT;
        return -1;
    }
    // Every file here is the user's: what has the name goes.
    auto node = new_node(0600);
    entries_[p] = node;
    return open_handle(std::move(node), true);
}

long PageFolder::read(int h, void* buf, std::size_t n) {
    Handle* f = reading(h);
    if (!f) return -1;
    Node& node = *f->node;
    const std::uint64_t size = node.size();
    if (f->pos >= size) return 0;
    if (!node.store()) {
        error_ = EIO;
        return -1;
    }
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - f->pos));
    const long got = page_blob_read(node.blob, static_cast<double>(f->pos), buf, take);
    if (got != static_cast<long>(take)) {
        error_ = EIO;
        return -1;
    }
    f->pos += take;
    return got;
}

long PageFolder::write(int h, const void* buf, std::size_t n) {
    Handle* f = writing(h);
    if (!f) return -1;
    Node& node = *f->node;
    // Bytes that do not follow on from, or fall within, those pending go
    // into the Blob first.
    if (!node.pending.empty() && (f->pos < node.pending_at || f->pos > node.pending_at + node.pending.size()) &&
        !node.store()) {
        error_ = ENOSPC;
        return -1;
    }
    if (node.pending.empty()) {
        node.pending_at = f->pos;
        if (node.pending.capacity() < PIECE) node.pending.reserve(PIECE);
    }
    const auto at = static_cast<std::size_t>(f->pos - node.pending_at);
    if (node.pending.size() < at + n) node.pending.resize(at + n);
    if (n > 0) std::memcpy(node.pending.data() + at, buf, n);
    f->pos += n;
    node.mtime = clock_++;
    if (node.pending.size() >= PIECE && !node.store()) {
        // The bytes are the file's still; the write fails all the same, as
        // one on a full disk does.
        error_ = ENOSPC;
        return -1;
    }
    return static_cast<long>(n);
}

// The folder's files have no holes.
bool PageFolder::next_data(int h, std::uint64_t offset, std::uint64_t& data_at) {
    if (handle(h) == nullptr) return fail(EBADF);
    data_at = offset;
    return true;
}

// Nothing here outlives the worker: a sync only makes sure that the bytes
// written are stored, as one on a disk would find it full.
bool PageFolder::sync(int h) {
    Handle* f = handle(h);
    if (!f) return false;
    return !f->node || f->node->store() || fail(ENOSPC);
}

// The last handle that wrote a file stores its bytes and gives back its buffer.
bool PageFolder::close(int h) {
    Handle closed;
    if (!close_handle(h, closed)) return false;
    const std::shared_ptr<Node>& node = closed.node;
    if (!node || !closed.writable) return true;
    const bool stored = node->store();
    if (stored) std::vector<unsigned char>().swap(node->pending);
    return stored || fail(ENOSPC);
}

bool PageFolder::remove(const std::string& path) { return entries_.erase(normal(path)) == 1 || fail(ENOENT); }

bool PageFolder::rename(const std::string& from, const std::string& to) {
    const std::string f = normal(from);
    const std::string t = normal(to);
    auto it = entries_.find(f);
    if (it == entries_.end() || t.empty() || t.find('/') != std::string::npos) return fail(ENOENT);
    if (f == t) return true;
    auto node = std::move(it->second);
    entries_.erase(it);
    entries_[t] = std::move(node);
    return true;
}

bool PageFolder::rename_noreplace(const std::string& from, const std::string& to) {
    if (entries_.count(normal(to)) != 0) return fail(EEXIST);
    return rename(from, to);
}

bool PageFolder::exchange(const std::string& a, const std::string& b) {
    auto ia = entries_.find(normal(a));
    auto ib = entries_.find(normal(b));
    if (ia == entries_.end() || ib == entries_.end()) return fail(ENOENT);
    std::swap(ia->second, ib->second);
    return true;
}

bool PageFolder::hard_link(const std::string& from, const std::string& to) {
    const std::string t = normal(to);
    auto it = entries_.find(normal(from));
    if (it == entries_.end() || t.find('/') != std::string::npos) return fail(ENOENT);
    if (t.empty() || entries_.count(t)) return fail(EEXIST);
    entries_[t] = it->second;
    return true;
}

bool PageFolder::stat(const std::string& path, FileInfo& info) {
    const std::string p = normal(path);
    auto it = entries_.find(p);
    if (it != entries_.end()) {
        info = info_of(*it->second);
        return true;
    }
    if (!p.empty()) return fail(ENOENT);
    info = directory_info();
    return true;
}

bool PageFolder::may_write(const std::string& path) {
    const std::string p = normal(path);
    auto it = entries_.find(p);
    if (it == entries_.end()) return p.empty() || fail(ENOENT);
    return (it->second->mode & 0200U) != 0 || fail(EACCES);
}

bool PageFolder::sync_dir(const std::string& dir) { return normal(dir).empty() || fail(ENOENT); }

Resolve PageFolder::resolve(const std::string& dir, const std::string& name, std::string& found) {
    if (!normal(dir).empty()) {
        error_ = ENOENT;
        return Resolve::error;
    }
    if (entries_.count(name)) {
        found = name;
        return Resolve::exact;
    }
    return match_ignoring_case(
        entries_, [](const auto& entry) -> const std::string& { return entry.first; }, name, found);
}

int PageFolder::lock_dir(const std::string& dir) {
    if (!normal(dir).empty()) {
        error_ = ENOENT;
        return -1;
    }
    return take_lock();
}

std::unique_ptr<FileServices> PageFolder::open_directory(const std::string& dir) {
    if (!normal(dir).empty()) {
        error_ = ENOENT;
        return nullptr;
    }
    return directory_view(*this, dir);
}

}  // namespace plat
