/*
 * Simulates a file system in maps from normalized paths to shared nodes, so hard links, open
 * handles and the synced state can all point at one file. A call normalizes its path, looks up the
 * listed spelling where case may differ, acts on nodes_ and leaves an errno value in error_ on
 * failure. Calls that alter entries also append a Change to unsynced_, which sync_dir() moves into
 * synced_entries_, while sync() copies a file's bytes and times to their synced twins.
 * lose_power() rebuilds nodes_ from those two durable halves plus the chosen changes. A file
 * survives in full only when both halves were synced.
 */
#include "platform/testing/memory_file_services.h"
#include "platform/file_names.h"
#include "platform/memory/directory_view.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plat {

namespace {

using namespace memory_folder;

constexpr std::int64_t FAT_TIME_STEP_NS = 2'000'000'000;

// The root is the empty string: "a/b/c" gives "a/b", and "a" gives "".
std::string parent_of(const std::string& normal_path) {
    auto slash = normal_path.rfind('/');
    return slash == std::string::npos ? std::string() : normal_path.substr(0, slash);
}

std::string join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

}  // namespace

// Splits at slashes and rejoins the parts that are neither empty nor ".". For "./a//b/" the parts
// are ".", "a", "", "b" and "", which leaves "a/b". A leading slash disappears in the same way,
// while ".." is kept as an ordinary part.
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
    // A directory also exists by having a file somewhere below it. The first key not less than
    // "a/" is "a/b" if there is such a file; keys such as "a.txt" sort before it and "a0" after
    // it, so one prefix comparison settles the question.
    auto it = nodes_.lower_bound(p + "/");
    return it != nodes_.end() && it->first.compare(0, p.size() + 1, p + "/") == 0;
}

std::string MemoryFileServices::listed(const std::string& normal_path) const {
    // An exact spelling wins over a match in another case. Without any match the path comes back
    // unchanged, so a caller's lookup then simply misses.
    if (!case_blind_ || nodes_.count(normal_path)) return normal_path;
    for (const auto& [path, node] : nodes_) {
        if (equal_ignoring_ascii_case(path, normal_path)) return path;
    }
    return normal_path;
}

FileInfo MemoryFileServices::info_of(const Node& node) const {
    FileInfo info = file_info(node, node.bytes.size(), links_to(nodes_, node));
    info.atime_ns = node.atime_ns;
    info.ctime_ns = node.ctime * TICK_NS;
    // Rounds down what is reported and leaves the stored time alone: 5,300,000,000 ns is shown as
    // 4,000,000,000.
    if (coarse_times_) info.mtime_ns -= info.mtime_ns % FAT_TIME_STEP_NS;
    return info;
}

void MemoryFileServices::put(const std::string& path, const std::string& bytes, std::uint32_t mode) {
    auto node = std::make_shared<Node>();
    // Live and synced values start out equal, so a power loss right after put() finds nothing to
    // roll back in this file.
    node->bytes = node->synced_bytes = bytes;
    node->mode = TYPE_REGULAR | (mode & 07777);
    node->uid = node->gid = euid_;
    node->ino = next_ino_++;
    node->mtime = node->synced_mtime = node->ctime = node->synced_ctime = clock_++;
    const std::string p = normal(path);
    nodes_.erase(listed(p));
    synced_entries_.erase(listed(p));
    nodes_[p] = node;
    synced_entries_[p] = node;
}

bool MemoryFileServices::link(const std::string& from, const std::string& to) {
    auto it = nodes_.find(normal(from));
    if (it == nodes_.end() || nodes_.count(normal(to))) return false;
    // Both names share one node, so a write through either shows under the other. The entry goes
    // into both maps without a Change, which makes it durable at once.
    nodes_[normal(to)] = it->second;
    synced_entries_[normal(to)] = it->second;
    return true;
}

bool MemoryFileServices::set_owner(const std::string& path, std::uint32_t uid, std::uint32_t gid) {
    auto it = nodes_.find(normal(path));
    if (it == nodes_.end()) return false;
    it->second->uid = uid;
    it->second->gid = gid;
    return true;
}

bool MemoryFileServices::set_xattr(const std::string& path, const std::string& name, const std::string& value) {
    auto it = nodes_.find(normal(path));
    if (it == nodes_.end()) return false;
    it->second->xattrs.emplace_back(name, value);
    return true;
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

std::uint32_t MemoryFileServices::mode_of(const std::string& path) const {
    auto it = nodes_.find(normal(path));
    return it == nodes_.end() ? 0 : it->second->mode & 07777;
}

bool MemoryFileServices::attributes_of(const std::string& path, FileAttributes& attrs) const {
    auto it = nodes_.find(normal(path));
    if (it == nodes_.end()) return false;
    attrs = FileAttributes{it->second->uid, it->second->gid, it->second->mode & 07777, it->second->xattrs};
    return true;
}

std::unique_ptr<MemoryFileServices> MemoryFileServices::copy() const {
    auto twin = std::make_unique<MemoryFileServices>();
    // Maps each original node to its one duplicate. A node reached through two names, or through
    // the live entries, the synced ones and a pending change, is duplicated once; copying it at
    // each place would break hard links and separate live files from their synced state.
    std::map<const Node*, std::shared_ptr<Node>> copied;
    auto node_for = [&](const std::shared_ptr<Node>& n) {
        auto& c = copied[n.get()];
        if (!c) c = std::make_shared<Node>(*n);
        return c;
    };
    for (const auto& [path, node] : nodes_) twin->nodes_[path] = node_for(node);
    for (const auto& [path, node] : synced_entries_) twin->synced_entries_[path] = node_for(node);
    for (const Change& ch : unsynced_) {
        Change twin_change{ch.what, ch.dir, {}};
        for (const auto& [path, node] : ch.entries)
            twin_change.entries.emplace_back(path, node ? node_for(node) : nullptr);
        twin->unsynced_.push_back(std::move(twin_change));
    }
    twin->dirs_ = dirs_;
    twin->next_handle_ = next_handle_;
    twin->next_ino_ = next_ino_;
    twin->clock_ = clock_;
    twin->euid_ = euid_;
    twin->case_blind_ = case_blind_;
    twin->exchange_supported_ = exchange_supported_;
    twin->links_supported_ = links_supported_;
    twin->unnamed_supported_ = unnamed_supported_;
    twin->coarse_times_ = coarse_times_;
    twin->sparse_ = sparse_;
    return twin;
}

// The entries must not be empty, and the first one decides the directory the whole change belongs
// to. A rename of "d/x" to "e/y" lists "d/x" first, so sync_dir("d") commits both names and
// sync_dir("e") neither.
void MemoryFileServices::note_change(const std::string& what,
                                     std::vector<std::pair<std::string, std::shared_ptr<Node>>> entries) {
    Change change;
    change.what = what;
    change.dir = parent_of(entries.front().first);
    change.entries = std::move(entries);
    unsynced_.push_back(std::move(change));
}

std::vector<std::string> MemoryFileServices::unsynced_changes() const {
    std::vector<std::string> all;
    for (const Change& ch : unsynced_) all.push_back(ch.what);
    return all;
}

// Take unsynced changes 0, create "t", and 1, rename "t" to "a", with kept = {1}. Change 1 binds
// "a" to the new node even though change 0 was lost. If that file was never synced and data_kept
// is false, "a" ends up empty, which is the result of renaming before syncing.
void MemoryFileServices::lose_power(const std::set<std::size_t>& kept, bool data_kept) {
    nodes_ = synced_entries_;
    for (std::size_t i = 0; i < unsynced_.size(); ++i) {
        if (!kept.count(i)) continue;
        for (const auto& [path, node] : unsynced_[i].entries) {
            if (node)
                nodes_[path] = node;
            else
                nodes_.erase(path);
        }
    }
    unsynced_.clear();
    for (auto& [path, node] : nodes_) {
        if (!data_kept) {
            node->bytes = node->synced_bytes;
            node->mtime = node->synced_mtime;
            node->ctime = node->synced_ctime;
        }
        // What survived is now what the disk holds, so it becomes the synced state, here and for
        // the entries below. A second power loss starts from this point.
        node->synced_bytes = node->bytes;
        node->synced_mtime = node->mtime;
        node->synced_ctime = node->ctime;
    }
    synced_entries_ = nodes_;
    end_handles_and_locks();
}

// Has a lasting effect beyond closing handles: since lose_power() makes the survivors the synced
// state, all data and entries count as durable afterwards.
void MemoryFileServices::end_processes() {
    std::set<std::size_t> all;
    for (std::size_t i = 0; i < unsynced_.size(); ++i) all.insert(i);
    lose_power(all, true);
}

void MemoryFileServices::remount() {
    end_processes();
    std::map<const Node*, std::uint64_t> numbers;
    std::uint64_t next = 1;
    // Numbers go by node, not by name, so hard links keep sharing one. With "a" and "b" linked and
    // "c" separate, the result is 1, 1 and 2, and the next new file gets 3.
    for (const auto& [path, node] : nodes_) {
        auto [it, fresh] = numbers.emplace(node.get(), next);
        if (fresh) ++next;
        node->ino = it->second;
    }
    next_ino_ = next;
    coarse_times_ = true;
}

int MemoryFileServices::open_read(const std::string& path, FileInfo& info) {
    const std::string p = listed(normal(path));
    auto it = nodes_.find(p);
    if (it != nodes_.end()) {
        info = info_of(*it->second);
        return open_handle(it->second, false);
    }
    if (!is_dir(p)) {
        error_ = ENOENT;
        return -1;
    }
    // A directory opens for reading; reading it fails.
    info = directory_info();
    // A handle with a null node stands for a directory; sync() and next_data() test for that
    // before they touch any bytes.
    return open_handle(nullptr, false);
}

int MemoryFileServices::create_work(const std::string& path) {
    const std::string p = normal(path);
    if (p.empty() || is_dir(p) || !is_dir(parent_of(p))) {
        error_ = p.empty() || is_dir(p) ? EISDIR : ENOENT;
        return -1;
    }
    // What has the name goes only when it is a plain file of ours; on a
    // file system blind to case, under whichever spelling it was listed.
    const std::string was = listed(p);
    auto existing = nodes_.find(was);
    if (existing != nodes_.end()) {
        const FileInfo info = info_of(*existing->second);
        if (!info.is_regular || info.uid != euid_) {
            error_ = EEXIST;
            return -1;
        }
        // Only the name goes. Open handles keep the old node alive, and synced_entries_ may still
        // list it, so a power loss that drops this create brings the old file back.
        nodes_.erase(existing);
    }
    auto node = std::make_shared<Node>();
    node->mode = TYPE_REGULAR | 0600;
    node->uid = node->gid = euid_;
    node->ino = next_ino_++;
    node->mtime = node->ctime = clock_++;  // never synced: a power loss leaves it empty
    nodes_[p] = node;
    if (was != p)
        note_change("create " + p + " over " + was, {{was, nullptr}, {p, node}});
    else
        note_change("create " + p, {{p, node}});
    // The node is moved away only here, after the map and the change have taken their own
    // references.
    return open_handle(std::move(node), true);
}

int MemoryFileServices::create_unnamed_work(const std::string& path) {
    if (!unnamed_supported_) {
        error_ = EOPNOTSUPP;
        return -1;
    }
    const std::string p = normal(path);
    if (p.empty() || is_dir(p) || !is_dir(parent_of(p))) {
        error_ = p.empty() || is_dir(p) ? EISDIR : ENOENT;
        return -1;
    }
    // Refused where create_work would be; what it would remove stays.
    auto existing = nodes_.find(listed(p));
    if (existing != nodes_.end()) {
        const FileInfo info = info_of(*existing->second);
        if (!info.is_regular || info.uid != euid_) {
            error_ = EEXIST;
            return -1;
        }
    }
    // A file in no directory: no entry changes, and it goes with its handle.
    auto node = std::make_shared<Node>();
    node->mode = TYPE_REGULAR | 0600;
    node->uid = node->gid = euid_;
    node->ino = next_ino_++;
    node->mtime = clock_++;
    // With no entry in nodes_ and no Change recorded, the handle holds the only reference to the
    // file.
    return open_handle(std::move(node), true);
}

long MemoryFileServices::read(int h, void* buf, std::size_t n) {
    Handle* f = reading(h);
    if (!f) return -1;
    const std::string& b = f->node->bytes;
    // A seek may have left the position past the end. This test has to precede the subtraction
    // below, which would wrap around for position 10 in a file of 4 bytes.
    if (f->pos >= b.size()) return 0;
    // At most n, so it fits a size_t where that is 32 bits wide.
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, b.size() - f->pos));
    std::memcpy(buf, b.data() + f->pos, take);
    f->pos += take;
    return static_cast<long>(take);
}

long MemoryFileServices::write(int h, const void* buf, std::size_t n) {
    Handle* f = writing(h);
    if (!f) return -1;
    std::string& b = f->node->bytes;
    // A file larger than the address space (a 32-bit one) cannot be held.
    if (f->pos + n > b.max_size()) {
        error_ = EFBIG;
        return -1;
    }
    const auto end = static_cast<std::size_t>(f->pos + n);
    // With 3 bytes held, writing 2 at position 5 grows the file to 7, and bytes 3 and 4 read as
    // zeros.
    if (b.size() < end) b.resize(end);  // a write past the end fills the gap with zeros
    std::memcpy(b.data() + f->pos, buf, n);
    f->pos += n;
    // Only the live state moves on; the synced bytes and times stay as they were until sync().
    f->node->mtime = f->node->ctime = clock_++;
    return static_cast<long>(n);
}

// Files in memory have no holes, unless whole blocks of zeros are to be
// taken for holes.
bool MemoryFileServices::next_data(int h, std::uint64_t offset, std::uint64_t& data_at) {
    Handle* f = handle(h);
    if (f == nullptr) return fail(EBADF);
    data_at = offset;
    if (!sparse_ || !f->node) return true;
    const std::string& bytes = f->node->bytes;
    // Starts at the block that contains the offset, so 5000 is examined from 4096. If that block
    // holds data, the answer is 5000 itself and not the block's start; if it is a hole and the
    // next block is not, the answer is 8192.
    for (std::uint64_t block = offset / SPARSE_BLOCK * SPARSE_BLOCK; block < bytes.size(); block += SPARSE_BLOCK) {
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(block + SPARSE_BLOCK, bytes.size()));
        // A shorter block at the end of the file counts as data even when it is all zeros.
        const bool hole = end - block == SPARSE_BLOCK &&
                          std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(block),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(end), [](char c) { return c == 0; });
        if (!hole) {
            data_at = std::max(offset, block);
            return true;
        }
    }
    // Each block from the offset's own to the end is a hole. ENXIO is also what lseek with
    // SEEK_DATA reports when no data follows.
    return fail(ENXIO);
}

// Makes the contents durable but not the name. A file created and synced without a sync_dir() of
// its directory is still missing after a power loss that keeps no change.
bool MemoryFileServices::sync(int h) {
    Handle* f = handle(h);
    if (!f) return false;
    if (f->node) {
        f->node->synced_bytes = f->node->bytes;
        f->node->synced_mtime = f->node->mtime;
        f->node->synced_ctime = f->node->ctime;
    }
    return true;
}

bool MemoryFileServices::close(int h) {
    Handle closed;
    return close_handle(h, closed);
}

bool MemoryFileServices::remove(const std::string& path) {
    const std::string p = listed(normal(path));
    auto it = nodes_.find(p);
    if (it == nodes_.end()) return fail(ENOENT);
    // Has to come before the erase, which invalidates the iterator. The new time remains visible
    // through other hard links.
    it->second->ctime = clock_++;  // a link fewer
    nodes_.erase(it);
    note_change("remove " + p, {{p, nullptr}});
    return true;
}

bool MemoryFileServices::rename(const std::string& from, const std::string& to) {
    const std::string f = listed(normal(from));
    const std::string t = normal(to);
    auto it = nodes_.find(f);
    // Only files can be renamed: a directory has no node of its own, so naming one as the source
    // ends in ENOENT.
    if (it == nodes_.end() || t.empty() || is_dir(t) || !is_dir(parent_of(t))) return fail(ENOENT);
    if (f == t) return true;
    // This reference keeps the file alive while it has no entry, between the erase and the
    // insertion under the new name.
    auto node = it->second;
    node->ctime = clock_++;
    nodes_.erase(it);
    // On a file system blind to case the file replaced may be listed in
    // another spelling; the new entry takes the spelling of `to`.
    const std::string was = listed(t);
    nodes_.erase(was);
    nodes_[t] = node;
    if (was != t && was != f)
        note_change("rename " + f + " -> " + t + " over " + was, {{f, nullptr}, {was, nullptr}, {t, node}});
    else
        note_change("rename " + f + " -> " + t, {{f, nullptr}, {t, node}});
    return true;
}

bool MemoryFileServices::exchange(const std::string& a, const std::string& b) {
    if (!exchange_supported_) return fail(EINVAL);
    const std::string x = listed(normal(a));
    const std::string y = listed(normal(b));
    auto ix = nodes_.find(x);
    auto iy = nodes_.find(y);
    if (ix == nodes_.end() || iy == nodes_.end()) return fail(ENOENT);
    if (x == y) return true;
    // The names stay where they are and the nodes trade places. The change below is recorded after
    // the swap, so it binds each name to the file it has now.
    std::swap(ix->second, iy->second);
    ix->second->ctime = iy->second->ctime = clock_++;
    note_change("exchange " + x + " <-> " + y, {{x, ix->second}, {y, iy->second}});
    return true;
}

bool MemoryFileServices::rename_noreplace(const std::string& from, const std::string& to) {
    const std::string t = normal(to);
    // Has to be tested first, because rename() replaces an existing file without asking.
    if (nodes_.count(listed(t)) || is_dir(t)) return fail(EEXIST);
    return rename(from, to);
}

bool MemoryFileServices::hard_link(const std::string& from, const std::string& to) {
    if (!links_supported_) return fail(EPERM);
    const std::string f = normal(from);
    const std::string t = normal(to);
    auto it = nodes_.find(f);
    if (it == nodes_.end() || !is_dir(parent_of(t))) return fail(ENOENT);
    if (nodes_.count(t) || is_dir(t)) return fail(EEXIST);
    it->second->ctime = clock_++;
    nodes_[t] = it->second;
    // The source's entry does not change, so only the new name is recorded, and it is the
    // directory of the new name that needs the sync.
    note_change("link " + f + " -> " + t, {{t, it->second}});
    return true;
}

bool MemoryFileServices::stat(const std::string& path, FileInfo& info) {
    const std::string p = listed(normal(path));
    auto it = nodes_.find(p);
    if (it != nodes_.end()) {
        info = info_of(*it->second);
        return true;
    }
    if (!is_dir(p)) return fail(ENOENT);
    info = directory_info();
    return true;
}

bool MemoryFileServices::may_write(const std::string& path) {
    auto it = nodes_.find(listed(normal(path)));
    // A directory that is there counts as writable for any user, since directories carry no mode
    // here.
    if (it == nodes_.end()) return is_dir(normal(path)) || fail(ENOENT);
    if (euid_ == 0) return true;
    // The owner is judged by the owner's write bit alone and anyone else by the bit for others;
    // group bits are not consulted. With mode 0644 the owner may write, while another user gets
    // EACCES.
    const std::uint32_t bit = it->second->uid == euid_ ? 0200U : 0002U;
    return (it->second->mode & bit) != 0 || fail(EACCES);
}

bool MemoryFileServices::sync_dir(const std::string& dir) {
    const std::string d = normal(dir);
    if (!is_dir(d)) return fail(ENOENT);
    // Every change in the directory so far becomes durable, in its order.
    std::vector<Change> others;
    for (Change& ch : unsynced_) {
        // Matches the directory itself and not those below it. The remaining changes keep their
        // order but move up in the list, so indices meant for lose_power() must be taken after
        // this call.
        if (ch.dir != d) {
            others.push_back(std::move(ch));
            continue;
        }
        for (const auto& [path, node] : ch.entries) {
            // Commits the entry and not the contents: a file whose own sync() never ran is listed
            // after a power loss, but with its last synced bytes, which may be none.
            if (node)
                synced_entries_[path] = node;
            else
                synced_entries_.erase(path);
        }
    }
    unsynced_ = std::move(others);
    return true;
}

Resolve MemoryFileServices::resolve(const std::string& dir, const std::string& name, std::string& found) {
    const std::string d = normal(dir);
    if (!is_dir(d)) {
        error_ = ENOENT;
        return Resolve::error;
    }
    const std::string exact = normal(join(d, name));
    // An exact spelling is answered straight away, so other spellings are considered only when it
    // is absent.
    if (nodes_.count(exact) || is_dir(exact)) {
        found = name;
        return Resolve::exact;
    }
    // The entries directly in d: files, and the first part of deeper paths.
    std::set<std::string> entries;
    const std::string prefix = d.empty() ? "" : d + "/";
    // For the directory "a", the paths "a/b" and "a/c/d" yield the entries "b" and "c". The set
    // merges the repeats that several files under one subdirectory produce.
    auto collect = [&](const std::string& path) {
        if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) return;
        std::string rest = path.substr(prefix.size());
        entries.insert(rest.substr(0, rest.find('/')));
    };
    for (const auto& [path, node] : nodes_) collect(path);
    for (const auto& path : dirs_) collect(path);
    return match_ignoring_case(
        entries, [](const std::string& entry) -> const std::string& { return entry; }, name, found);
}

int MemoryFileServices::lock_dir(const std::string& dir) {
    if (!is_dir(normal(dir))) {
        error_ = ENOENT;
        return -1;
    }
    // The directory is only checked for existence; the lock is taken without regard to which one
    // was named.
    return take_lock();
}

std::unique_ptr<FileServices> MemoryFileServices::open_directory(const std::string& dir) {
    // Checked only at this moment. A directory known merely through its files stops existing once
    // the last of them is removed or renamed away.
    if (!is_dir(normal(dir))) {
        error_ = ENOENT;
        return nullptr;
    }
    return directory_view(*this, dir);
}

}  // namespace plat
