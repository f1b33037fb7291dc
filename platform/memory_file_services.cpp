/*
 * Keeps a tree of files in memory behind the file services interface. Names are reduced by normal
 * before they are looked up, so one file has one key in the node map. An open file handle shares
 * ownership of its node, so its bytes stay reachable after the name is removed, replaced or
 * renamed. Directories exist either because they were added or because a file lies below them.
 * File handles and locks draw their numbers from one counter, so the two never share a number.
 */
#include "memory_file_services.h"

#include <algorithm>
#include <cstring>

namespace plat {

namespace {

constexpr std::uint32_t TYPE_REGULAR = 0100000;
constexpr std::uint32_t TYPE_DIRECTORY = 0040000;
constexpr std::uint32_t TYPE_MASK = 0170000;

// Expects a path already reduced by normal: "a/b/c" gives "a/b", and "c" gives the empty string,
// which stands for the root.
std::string parent_of(const std::string& normal_path) {
    auto slash = normal_path.rfind('/');
    return slash == std::string::npos ? std::string() : normal_path.substr(0, slash);
}

std::string join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

}  // namespace

// Drops empty and "." parts, so "/a//./b/" becomes "a/b"; a ".." part is kept as it stands. For
// the last part end is set to the size, which puts i one past it and ends the loop.
std::string MemoryFileServices::normal(const std::string& path) {
    std::string out;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(i, end - i);
        if (!part.empty() && part != ".") out = join(out, part);
        i = end + 1;
    }
    return out;
}

bool MemoryFileServices::is_dir(const std::string& p) const {
    if (p.empty() || dirs_.count(p)) return true;
    // With its slash the key sorts at or before any path below p, so one lookup decides. For "a" a
    // file "a/x" counts, while "ab/x" does not.
    auto it = nodes_.lower_bound(p + "/");
    return it != nodes_.end() && it->first.compare(0, p.size() + 1, p + "/") == 0;
}

MemoryFileServices::Handle* MemoryFileServices::handle(int h) {
    auto it = handles_.find(h);
    return it == handles_.end() ? nullptr : &it->second;
}

// The device is the same for every entry, so the inode number alone tells two files apart.
FileInfo MemoryFileServices::info_of(const Node& node) const {
    FileInfo info;
    info.mode = node.mode;
    info.dev = 1;
    info.ino = node.ino;
    info.is_regular = true;
    return info;
}

// Puts a new node under the path instead of changing the old one: the file gets a fresh inode
// number, and handles open on the old node keep its bytes.
void MemoryFileServices::put(const std::string& path, const std::string& bytes, std::uint32_t mode) {
    auto node = std::make_shared<Node>();
    node->bytes = bytes;
    node->mode = TYPE_REGULAR | (mode & 07777);
    node->ino = next_ino_++;
    nodes_[normal(path)] = node;
}

void MemoryFileServices::add_dir(const std::string& path) { dirs_.insert(normal(path)); }

std::map<std::string, std::string> MemoryFileServices::files() const {
    std::map<std::string, std::string> all;
    for (const auto& [path, node] : nodes_) all[path] = node->bytes;
    return all;
}

bool MemoryFileServices::get(const std::string& path, std::string& bytes) const {
    auto it = nodes_.find(normal(path));
    if (it == nodes_.end()) return false;
    bytes = it->second->bytes;
    return true;
}

// 0 stands for a missing file as well as for one without permission bits.
std::uint32_t MemoryFileServices::mode_of(const std::string& path) const {
    auto it = nodes_.find(normal(path));
    return it == nodes_.end() ? 0 : it->second->mode & 07777;
}

int MemoryFileServices::open_read(const std::string& path, FileInfo* info) {
    const std::string p = normal(path);
    auto it = nodes_.find(p);
    Handle h;
    if (it != nodes_.end()) {
        h.node = it->second;
        if (info) *info = info_of(*h.node);
    } else if (is_dir(p)) {
        // A directory opens for reading; reading it fails.
        if (info) {
            *info = FileInfo{};
            info->mode = TYPE_DIRECTORY | 0755;
            info->dev = 1;
            info->is_directory = true;
        }
    } else {
        return -1;
    }
    // A handle without a node is an open directory; read and write test for that before they touch
    // any bytes.
    handles_[next_handle_] = h;
    return next_handle_++;
}

int MemoryFileServices::create_work(const std::string& path) {
    const std::string p = normal(path);
    // The parent must already exist, and a directory is never replaced by a work file.
    if (p.empty() || is_dir(p) || !is_dir(parent_of(p))) return -1;
    nodes_.erase(p);
    put(p, {}, 0600);
    Handle h;
    h.node = nodes_[p];
    h.writable = true;
    handles_[next_handle_] = h;
    return next_handle_++;
}

long MemoryFileServices::read(int h, void* buf, std::size_t n) {
    Handle* f = handle(h);
    if (!f || !f->node || f->writable) return -1;
    const std::string& b = f->node->bytes;
    // Also keeps the subtraction below from wrapping when a seek has gone past the end. With 10
    // bytes, position 8 and n = 5, the read takes 2.
    if (f->pos >= b.size()) return 0;
    std::size_t take = std::min<std::uint64_t>(n, b.size() - f->pos);
    std::memcpy(buf, b.data() + f->pos, take);
    f->pos += take;
    return static_cast<long>(take);
}

long MemoryFileServices::write(int h, const void* buf, std::size_t n) {
    Handle* f = handle(h);
    if (!f || !f->node || !f->writable) return -1;
    std::string& b = f->node->bytes;
    // With 10 bytes, position 8 and n = 5 the file grows to 13; a write inside the file leaves its
    // length alone.
    if (b.size() < f->pos + n) b.resize(f->pos + n);  // a write past the end fills the gap with zeros
    std::memcpy(b.data() + f->pos, buf, n);
    f->pos += n;
    return static_cast<long>(n);
}

bool MemoryFileServices::seek_set(int h, std::uint64_t offset) {
    Handle* f = handle(h);
    if (!f || offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    f->pos = offset;
    return true;
}

bool MemoryFileServices::seek_cur(int h, std::int64_t offset) {
    Handle* f = handle(h);
    if (!f) return false;
    // A move to before the start is refused and leaves the position unchanged.
    if (offset < 0 && static_cast<std::uint64_t>(-offset) > f->pos) return false;
    // A negative offset wraps when made unsigned, and the addition wraps back: position 10 with
    // offset -3 gives 7.
    f->pos += static_cast<std::uint64_t>(offset);
    return true;
}

bool MemoryFileServices::set_mode(int h, std::uint32_t mode) {
    Handle* f = handle(h);
    // An open directory has no node to hold a mode, so the call succeeds without effect; an
    // unknown handle fails.
    if (!f || !f->node) return f != nullptr;
    f->node->mode = (f->node->mode & TYPE_MASK) | (mode & 07777);
    return true;
}

bool MemoryFileServices::sync(int h) { return handle(h) != nullptr; }

bool MemoryFileServices::start_writeback(int h, std::uint64_t, std::uint64_t) { return handle(h) != nullptr; }

bool MemoryFileServices::close(int h) { return handles_.erase(h) == 1; }

bool MemoryFileServices::remove(const std::string& path) { return nodes_.erase(normal(path)) == 1; }

bool MemoryFileServices::rename(const std::string& from, const std::string& to) {
    const std::string f = normal(from);
    const std::string t = normal(to);
    auto it = nodes_.find(f);
    // Only files can be moved, as a directory has no node of its own.
    if (it == nodes_.end() || t.empty() || is_dir(t) || !is_dir(parent_of(t))) return false;
    if (f == t) return true;
    // This copy keeps the node alive across the erase. The same node goes under the new name, so
    // mode, inode number and open handles carry over.
    auto node = it->second;
    nodes_.erase(it);
    nodes_[t] = node;
    return true;
}

bool MemoryFileServices::stat(const std::string& path, FileInfo& info) {
    const std::string p = normal(path);
    auto it = nodes_.find(p);
    if (it != nodes_.end()) {
        info = info_of(*it->second);
        return true;
    }
    if (!is_dir(p)) return false;
    info = FileInfo{};
    info.mode = TYPE_DIRECTORY | 0755;
    info.dev = 1;
    info.is_directory = true;
    return true;
}

bool MemoryFileServices::sync_dir(const std::string& dir) { return is_dir(normal(dir)); }

Resolve MemoryFileServices::resolve(const std::string& dir, const std::string& name, std::string& found) {
    const std::string d = normal(dir);
    if (!is_dir(d)) return Resolve::error;
    const std::string exact = normal(join(d, name));
    if (nodes_.count(exact) || is_dir(exact)) {
        found = name;
        return Resolve::exact;
    }
    // The entries directly in d: files, and the first part of deeper paths.
    std::set<std::string> entries;
    const std::string prefix = d.empty() ? "" : d + "/";
    auto collect = [&](const std::string& path) {
        if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) return;
        std::string rest = path.substr(prefix.size());
        // With d = "work", the path "work/sub/x" yields "sub". The set counts "sub" once however
        // many files lie below it, so it cannot look ambiguous by itself.
        entries.insert(rest.substr(0, rest.find('/')));
    };
    for (const auto& [path, node] : nodes_) collect(path);
    for (const auto& path : dirs_) collect(path);
    int matches = 0;
    for (const auto& entry : entries) {
        if (!equal_ignoring_ascii_case(entry, name)) continue;
        // Keeps the first match in sort order. Looking up "a.txt" among "A.txt" and "a.TXT" counts
        // two and ends as ambiguous.
        if (matches++ == 0) found = entry;
    }
    if (matches == 0) return Resolve::not_found;
    return matches == 1 ? Resolve::case_blind : Resolve::ambiguous;
}

int MemoryFileServices::lock_dir(const std::string& dir) {
    if (!is_dir(normal(dir))) return -1;
    ++locks_taken_;
    locks_.insert(next_handle_);
    return next_handle_++;
}

bool MemoryFileServices::unlock_dir(int lock) {
    // A second release of the same lock fails and is not counted, so the released count cannot
    // pass the taken count.
    if (locks_.erase(lock) != 1) return false;
    ++locks_released_;
    return true;
}

}  // namespace plat
