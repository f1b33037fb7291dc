// What the hostile-directory tests share: a snapshot of every file a
// directory holds, builders of files of any type and owner, the real
// programs run as root or as a second user, and the data they run on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

#include "converter/cfg_fixture.h"
#include "converter/index_fixture.h"
#include "converter/set_journal.h"
#include "platform/file_services.h"
#include "widener/wide_fixture.h"

namespace hostile {

using qmtest::Bytes;
using qmtest::ScratchDir;

// The second user: nobody, in its own group.
constexpr uid_t OTHER_UID = 65534;
constexpr gid_t OTHER_GID = 65534;

bool is_root();

// ---- what a directory holds ----------------------------------------------

struct Entry {
    char type = '?';  // f regular, d directory, l link, p FIFO, c device, s socket
    Bytes bytes;      // a regular file's contents, a link's target
    uid_t uid = 0;
    gid_t gid = 0;
    unsigned mode = 0;  // permission and set-id bits
    Bytes acl;          // system.posix_acl_access, raw
    nlink_t links = 0;

    bool operator==(const Entry& o) const {
        return type == o.type && bytes == o.bytes && uid == o.uid && gid == o.gid && mode == o.mode && acl == o.acl &&
               links == o.links;
    }
};
using Snapshot = std::map<std::string, Entry>;

Bytes read_all(const std::string& path);
Snapshot snapshot(const ScratchDir& dir);
std::string describe(const Snapshot& s);

// ---- making files ----------------------------------------------------------

void must(bool ok, const std::string& what);
void write_file(const ScratchDir& dir, const std::string& name, const Bytes& bytes, unsigned mode = 0644, uid_t uid = 0,
                gid_t gid = 0);
// A FIFO, device, socket, directory or symbolic link under `name`.
void make_special(const ScratchDir& dir, const std::string& name, char type);
void set_acl(const ScratchDir& dir, const std::string& name, const std::string& acl);
plat::FileInfo identity_of(const std::string& path);
// The digest of the file's bytes, as a journal records it.
plat::ContentDigest digest_of_file(const std::string& path);

// ---- the system's own tools -------------------------------------------------

// Runs a shell command (its standard error discarded); true when it
// succeeds, its standard output, less the last line end, in `out`.
bool shell(const std::string& command, std::string* out = nullptr);

// A file system mounted over a directory for as long as it lives.
// `source` is what mount(8) takes before the directory, quoted as it must
// be: "'/dev/loop3'", "-t tmpfs tmpfs".
class Mount {
public:
    Mount(const std::string& source, const std::string& at);
    ~Mount() { unmount(); }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }
    void unmount();

private:
    std::string at_;
    bool mounted_ = false;
};

// ---- running a tool --------------------------------------------------------

struct Limits {
    rlim_t file_size = RLIM_INFINITY;
    rlim_t address_space = RLIM_INFINITY;
};

struct Ran {
    int status = -1;  // exit status, or -1
    int signal = 0;   // the signal that ended it, if one did
    bool hung = false;
    Bytes out;
    Bytes err;
};

struct RunOptions {
    uid_t as = 0;  // root, or the second user
    Limits limits;
    // Messages in the catalogue's bytes by default, whatever the locale of
    // the test run.
    std::string locale = "C";
    // A run still going then is killed, and counts as hung.
    std::chrono::seconds deadline{20};
    // Standard output and error are pipes that no one reads: a write to
    // them raises SIGPIPE.
    bool closed_output = false;
};

// A program started in `cwd` with its signals at their default action;
// killed if it is not waited for.
class ToolRun {
public:
    ToolRun(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
            const RunOptions& options = {});
    ~ToolRun();
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    pid_t pid() const { return pid_; }
    // Collects the output until standard error holds a whole line; false
    // when the output ended or the deadline passed first.
    bool read_until_err_line();
    // Collects the output to its end and waits for the program.
    Ran wait();

private:
    bool read_some();  // false once the deadline has passed

    std::chrono::steady_clock::time_point deadline_;
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    Ran ran_;
};

// Runs `program` in `cwd` as `uid` (root when 0) under `limits`. `meanwhile`,
// when given, runs while the program is going, once it waits for a lock.
Ran run_tool(const std::string& program, const std::vector<std::string>& args, const std::string& cwd, uid_t uid = 0,
             Limits limits = {}, const std::function<void()>& meanwhile = nullptr);

// One run and what it must leave: its exit status and output, and the
// directory as it was but for the names it gives new bytes (owner, mode and
// ACL unchanged), those it removes, and those it removes if they are there.
struct Expected {
    const char* tool;
    std::string arg;
    uid_t as;
    int status;
    Bytes out;
    std::map<std::string, Bytes> changed;
    std::vector<std::string> removed;
    std::vector<std::string> swept = {};
};
void expect_run(const ScratchDir& dir, const Expected& e);

// ---- many trials -----------------------------------------------------------

// Calls trial(0) to trial(count - 1) on as many threads as there are cores
// (at least 2, at most 8): runs side by side also vary each other's timing.
void in_parallel(std::size_t count, const std::function<void(std::size_t)>& trial);

// Fails the test with the first few of `faults` (and their number).
void report_faults(const std::string& what, const std::vector<std::string>& faults);

// ---- the data ---------------------------------------------------------------

inline const Bytes TEXT = "Hello, shared directory.\r\n";
inline Bytes widened(const Bytes& text) { return widetest::model_widen(text).out; }
inline const Bytes CFG_OLD = convtest::cfg_v201();
inline const Bytes CFG_NEW = convtest::cfg_v300_of(CFG_OLD);
inline const idxtest::IndexSet SET = idxtest::index_set(2);

inline Bytes wmsg(const std::string& utf8) { return widetest::printed(utf8); }
inline const Bytes W_SOURCE_OPEN_FAILED = wmsg("ソース・ファイルがオープンできません");
inline const Bytes W_REPLACE_FAILED = wmsg("ソース・ファイルを更新できません");
inline const Bytes W_CANNOT_WRITE = wmsg("ソース・ディレクトリに書き込めません");
inline const Bytes W_WORKFILE_FAILED = wmsg("ワーク・ファイルがつくれません");

void write_set(const ScratchDir& dir);

// The members of an index set, by extension, with their work files, in
// the order a commit renames them.
inline const std::pair<const char*, const char*> SET_WORK_FILES[] = {
    {"IDX", "QMCV_IDX.$$$"}, {"USF", "QMCV_USF.$$$"}, {"GPI", "QMCV_GPI.$$$"}};

using qmconv::JournalEntry;

// The journal entries of the set `base` (IDX, USF, GPI), each recording
// its work file and its member as they are now.
std::vector<JournalEntry> set_journal_entries(const ScratchDir& dir, const std::string& base = "MEMO");
// QMCV_SET.$$$ holding `entries`, owned by `owner`.
void write_journal(const ScratchDir& dir, const std::vector<JournalEntry>& entries, uid_t owner);

// The files a run converting the set idxtest::index_set(2, base) leaves
// when it stops in its commit after `renamed` of its three renames (0 to
// 3): the journal QMCV_SET.$$$ with every identity recorded, the members
// renamed onto new, and each other member old beside its work file, which
// holds its new bytes; all owned by `owner`.
void lay_stopped_commit(const ScratchDir& dir, int renamed, uid_t owner = 0, const std::string& base = "MEMO");
// lay_stopped_commit(dir, 1): MEMO.IDX new, USF and GPI pending.
void stopped_after_first_rename(const ScratchDir& dir);

// A directory every user may write, with the sticky bit, like /tmp.
void share(const ScratchDir& dir);
// The inode of every name in the directory.
std::map<std::string, ino_t> inodes(const ScratchDir& dir);

}  // namespace hostile
