// The replacement of a file by a new one, and each file it makes on the
// way, owned by types so that no call site removes one by hand.
//
// A replacement has three stages. Its bytes are written to an OpenWorkFile,
// created owner-only beside the source it replaces (a dry run's unnamed
// where the file system can). finish() gives it the source's attributes,
// syncs and closes it, and hands it over as a FinishedWorkFile, on the disk
// and waiting. A ReplacementCommit takes the finished work files of one
// source or of a set of several, each with the SourceFile it replaces as it
// was read, and checks that every source may be replaced, is still the
// file read and has its backup's name free; it then makes the backups (a
// second link, else a copy written under backup_work_name() and renamed
// into place) and syncs the directory, has a set's CommitJournal record
// the plan, and replaces each source: the two names exchanged and what was
// swapped out checked to be the file read (an edit saved meanwhile is
// swapped back), or, without an exchange, the work file renamed over the
// source. The old files swapped out go, the directory is synced, the
// journal goes. What a failure leaves: a work file not yet committed is
// removed when its owner goes, on every path, an exception's included, and
// so by a signal (install_signal_cleanup()); a commit that stops
// before its first rename leaves every source as it was, with no backup,
// journal or work file, but for an edit saved during the exchange, which
// stays under the work name; one that stops after part of a set was
// replaced leaves the journal, the work files not yet renamed and every
// backup for the next run to finish (which no signal then removes); a run
// killed outright leaves its work files, which the next work file created
// under the same name removes first as the caller's (create_work,
// file_services.h).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "byte_stream.h"
#include "file_services.h"

namespace plat {

// A file as the conversion read it: its name in the services' directory,
// its identity when it was opened, and who may do what with it.
struct SourceFile {
    std::string name;
    FileInfo info;
    FileAttributes attrs;
};

class Backup;

// May `source` be replaced by this caller? Its owner-write bit is set, it
// has no other hard link (replacing one name would split the file), and
// the system lets the caller write it. A link that is `backup` does not
// count as another.
bool may_replace(FileServices& fs, const SourceFile& source, const Backup* backup = nullptr);

// Does the name still hold the file that was read: same device, inode,
// size, modification time and change time (where the file system keeps
// one; the one our own link for `backup` gave it), and still no other link
// but `backup`'s?
bool still_as_read(FileServices& fs, const SourceFile& source, const Backup* backup = nullptr);

// What a backup's name adds to its file's name unless told otherwise.
inline constexpr char DEFAULT_BACKUP_SUFFIX[] = "~";

// The name the backup of `name` takes: the name and `suffix` (a tilde
// unless told otherwise; is_backup_suffix() in file_names.h says which
// suffixes keep it a name of the same directory).
std::string backup_name(const std::string& name, std::string_view suffix = DEFAULT_BACKUP_SUFFIX);

// The name under which a backup made by copy is written before it takes
// the backup's name `backup`: that name and ".$$$".
std::string backup_work_name(const std::string& backup);

// The original of a source, kept beside its replacement under
// backup_name(source.name, suffix): a second hard link to it where the file
// system has links, else a copy with its attributes, written under
// backup_work_name(), synced and then renamed to the backup's name where
// nothing has it, so that the name never holds part of a copy. Made right
// before the replacement; the caller syncs the directory before the
// rename, so that a replaced source always has its backup on the disk.
// Removed when it goes unless kept, so that a run that replaced nothing
// leaves none.
class Backup {
public:
    Backup() = default;
    ~Backup() { drop(); }
    Backup(Backup&& other) noexcept { *this = std::move(other); }
    Backup& operator=(Backup&& other) noexcept;
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;

    // (clang-format takes the attribute for the start of a braced list)
    // clang-format off
    enum class [[nodiscard]] Made {
        ok,
        name_taken,    // something else has the backup's name: nothing made
        failed,        // the link or copy could not be made, or the source changed
        write_failed,  // writing or syncing the copy failed
    };
    // clang-format on
    // Looks at the backup's name and changes nothing: ok when it is free,
    // or when it holds what a run of the same request stopped before its
    // replacement left: `source` itself as its one other link, or a copy of
    // ours with the same bytes as `source` (the backup already: taken as it
    // is, and left so should this run fail).
    Made prepare(FileServices& fs, const SourceFile& source, std::string_view suffix = DEFAULT_BACKUP_SUFFIX);
    // Makes the backup prepare() found free; nothing when it took one.
    Made make(FileServices& fs, const SourceFile& source);
    // Takes as this backup the link a stopped run made: true when the
    // backup's name holds `source` itself (`source.info` as it is now).
    bool adopt_link(FileServices& fs, const SourceFile& source, std::string_view suffix = DEFAULT_BACKUP_SUFFIX);

    const std::string& name() const { return name_; }
    // The backup is a link of the source, made or found: the source may
    // have it as its one other link.
    bool is_link() const { return linked_; }
    // The change time the source has since this object linked it (a new
    // link sets it), or 0: what "still as read" then expects of it.
    std::int64_t source_ctime_ns() const { return source_ctime_ns_; }
    // The source was replaced: the backup stays.
    void keep() { fs_ = nullptr; }
    // Removes the backup this object made.
    void drop();

private:
    Made copy(FileServices& fs, const SourceFile& source);

    FileServices* fs_ = nullptr;  // while the backup made is to go unless kept
    std::string name_;
    bool linked_ = false;
    bool to_make_ = false;  // prepare() found the name free, make() has yet to run
    bool found_ = false;    // prepare() took the link or copy under the name as the backup
    std::int64_t source_ctime_ns_ = 0;
};

// (clang-format takes the attribute for the start of a braced list)
// clang-format off
enum class [[nodiscard]] Replace {
    ok,
    source_changed,  // the name no longer holds the file that was read
    // The exchange took effect, but what it swapped out could not be shown
    // to be the file read, nor swapped back: the name holds the work file,
    // and the work name a file that is kept, unjudged.
    replaced_unchecked,
    // An edit saved after the check was swapped back under the name, and
    // what that swapped out is not the work file: a second edit saved
    // meanwhile, kept under the work name (FinishedWorkFile::name()).
    edit_kept,
    rename_failed,
};
// clang-format on

// The second stage of a replacement: a closed, synced work file waiting
// for its commit to replace its target with it.
class FinishedWorkFile {
public:
    FinishedWorkFile() = default;
    FinishedWorkFile(FileServices& fs, std::string name, const FileInfo& identity)
        : fs_(&fs), name_(std::move(name)), identity_(identity) {}
    // A work file written and still open as `handle`: it is synced on a
    // thread of its own (or here, where none can be made) and closed by
    // settle(), which must come before replace().
    FinishedWorkFile(FileServices& fs, std::string name, const FileInfo& identity, int handle);
    ~FinishedWorkFile() { discard(); }
    FinishedWorkFile(FinishedWorkFile&& other) noexcept { *this = std::move(other); }
    FinishedWorkFile& operator=(FinishedWorkFile&& other) noexcept;
    FinishedWorkFile(const FinishedWorkFile&) = delete;
    FinishedWorkFile& operator=(const FinishedWorkFile&) = delete;

    bool pending() const { return fs_ != nullptr && !replaced_; }
    // Waits for the sync of a file handed over open, and closes it; false
    // when the sync or the close failed. True at once for any other file.
    bool settle();
    // Replaced by an exchange: the name holds the old file swapped out.
    bool holds_old_file() const { return fs_ != nullptr && replaced_; }
    const std::string& name() const { return name_; }
    const FileInfo& identity() const { return identity_; }

    // Puts the work file under source.name, if that name still holds the
    // file that was read (device, inode, size, modification time) and it
    // still has no other link. Where the file system can, the two names
    // are exchanged and what was swapped out is checked to be that file: an
    // edit saved after the check is swapped back, source_changed. The old
    // file then lies under the work name until discard() (or the
    // destructor) removes it, which the caller does once the directory is
    // synced. Elsewhere the work file is renamed over the name. Does not
    // sync the directory. On failure the work file stays pending; after a
    // swap-back, only while the work name holds the work file itself (its
    // identity as finished), else it is no longer ours: edit_kept. With a
    // `backup` that is a link, the name and what is swapped out have that
    // one other link.
    Replace replace(const SourceFile& source, const Backup* backup = nullptr);
    // Leaves the work file where it is for a later run to finish.
    void keep() {
        fs_ = nullptr;
        replaced_ = false;
    }
    // Removes the work file now, or after a replacement the old file.
    void discard();

private:
    // Ends the sync under way, if any, and closes the handle; false when
    // either failed.
    bool end_sync();
    // What a swap-back leaves under the work name: the work file, still
    // pending, or a file saved under the source's name meanwhile, kept.
    Replace after_swap_back();

    FileServices* fs_ = nullptr;
    std::string name_;
    FileInfo identity_;
    bool replaced_ = false;  // the name now holds the old file an exchange swapped out
    int handle_ = -1;        // open until settled: its sync runs on `syncing_`
    std::shared_ptr<std::atomic<bool>> synced_;
    std::thread syncing_;
};

// The first stage of a replacement: a work file being written, created
// owner-only, removed unless finished.
class OpenWorkFile {
public:
    OpenWorkFile() = default;
    ~OpenWorkFile() { discard(); }
    OpenWorkFile(const OpenWorkFile&) = delete;
    OpenWorkFile& operator=(const OpenWorkFile&) = delete;

    StreamOpen create(FileServices& fs, const std::string& name, std::size_t buffer_size);
    // The work file of a dry run, which leaves the directory as it found
    // it. Where the file services have unnamed files, it is one in the
    // directory of `name`: written, given its attributes, synced and closed
    // as the real run's, so that it meets the same refusals (a directory
    // the caller may not write, a full disk, an owner that cannot be
    // given), and gone when closed. Elsewhere it is made under `name` when
    // nothing is there (and removed as any work file is); when something
    // is there that a real run would remove first (an entry of the
    // caller's that is no directory), that stays and the work file is
    // nowhere: its bytes are taken and dropped, and it has no attributes
    // to be given. Refused (open_failed) when a real run could not make
    // its work file there either.
    StreamOpen create_for_dry_run(FileServices& fs, const std::string& name, std::size_t buffer_size);
    bool exists() const { return fs_ != nullptr; }
    OutStream& out() { return out_; }
    const std::string& name() const { return name_; }

    // Writes out what is buffered, gives the file `attrs` (owner and group,
    // then mode, then extended attributes; none when null or read-only: such
    // a source is not replaced), syncs and closes it. On success `done` owns
    // the closed file (nothing, for a work file that is nowhere); otherwise
    // it is removed. With `sync_behind`, where the file services take calls
    // from another thread, the sync runs on a thread of its own while the
    // caller goes on, and `done` owns the file still open until its
    // settle(): for a caller with more files to write before it replaces.
    OutStream::Finish finish(const FileAttributes* attrs, FinishedWorkFile& done, bool sync_behind = false);
    // Closes and removes the work file.
    void discard();

private:
    FileServices* fs_ = nullptr;
    std::string name_;
    bool unnamed_ = false;  // a dry run's file without a name: nothing to remove
    OutStream out_;
};

// What a commit does beside the replacement.
struct CommitOptions {
    bool dry_run = false;  // every check, then the work files removed: nothing replaced
    bool backup = false;  // each source kept as backup_name(source.name, backup_suffix) (Backup::prepare says when not)
    std::string backup_suffix = DEFAULT_BACKUP_SUFFIX;
    bool preserve_times = false;  // each result gets its source's access and modification times
    // The directory's sync after the rename of a single file is left to the
    // caller, who shares one among the files it renames in that directory
    // (the work file itself is synced before its rename all the same). A
    // set of several syncs it itself: its journal goes only after that.
    bool defer_directory_sync = false;
};

// (clang-format takes the attribute for the start of a braced list)
// clang-format off
enum class [[nodiscard]] Commit {
    ok,
    write_failed,    // writing, syncing or closing a work file, a backup's copy or the journal failed
    replace_refused, // a source may not be replaced, its attributes cannot be given, or it changed
    backup_taken,    // something else has a backup's name (ReplacementCommit::backup_name says which)
    edit_kept,       // Replace::edit_kept: a work name holds an edit saved during the replacement
};
// clang-format on

// The plan of a set of several replacements, kept on the disk while its
// renames run, so that the next run can finish a set this one stopped in
// the middle of. What it records and how is its owner's; the commit says
// when.
class CommitJournal {
public:
    virtual ~CommitJournal() = default;
    // Before the first rename: writes the plan, synced, and syncs the
    // directory. False when it could not, with nothing left behind.
    virtual bool record() = 0;
    // Part of the set is replaced, or not known to be durable: the plan
    // stays for the next run.
    virtual void keep() = 0;
    // The renames are durable, or none took place: the plan goes.
    virtual void drop() = 0;
};

// The last stage of a replacement: the commit of one or several finished
// work files over their sources (a single file is a set of one), which owns
// them and their backups from add() on. Whatever it has not renamed, or
// kept for a journal, goes when it goes.
class ReplacementCommit {
public:
    ReplacementCommit(FileServices& fs, std::string dir, CommitOptions options = {})
        : fs_(fs), dir_(std::move(dir)), options_(std::move(options)) {}
    ReplacementCommit(const ReplacementCommit&) = delete;
    ReplacementCommit& operator=(const ReplacementCommit&) = delete;

    // Adds `source` as read and the finished work file that replaces it.
    void add(const SourceFile& source, FinishedWorkFile work);
    // Finishes `work` as the replacement of `source`: given the source's
    // attributes (and with preserve_times its times), synced and closed;
    // then adds it. On failure (write_failed, or replace_refused for
    // attributes that cannot be given) the work file is gone.
    Commit add(OpenWorkFile& work, const SourceFile& source);

    // Checks first that every source may be replaced (owner-write bit, no
    // other link, write access) and is still the file read, and that each
    // backup's name is free or holds its backup already; otherwise replaces
    // none. A dry run ends there with Commit::ok. Then makes the backups
    // and syncs the directory `dir`, so that a source replaced always has
    // its backup on the disk; for a set of several, has `journal` record
    // the plan (a set of several without one is refused); then replaces
    // each source in order, checked once more right before its own rename
    // (FinishedWorkFile::replace). A failure before the first rename leaves
    // every source as it was, with no backup, journal or work file; but
    // for edit_kept, where the work name holds an edit that is not ours to
    // remove. Once part of the set is replaced (or an exchange could not
    // be checked), a failure leaves the journal, the work files not yet
    // renamed and every backup for the next run, and syncs the directory.
    // After the last rename the old files that exchanges swapped out go
    // and the directory is synced: for a single file the old file goes
    // first, as a rename over the name would free it, and the sync may be
    // deferred; for a set, after the sync, and then the journal, which
    // stays with them should the sync fail.
    Commit commit(CommitJournal* journal = nullptr);

    std::size_t size() const { return members_.size(); }
    // The member a failed commit stopped at; 0 for a failure of the
    // directory's sync or of the journal, which is no member's.
    std::size_t failed_member() const { return failed_; }
    const SourceFile& source(std::size_t i) const { return members_[i].source; }
    const FinishedWorkFile& work(std::size_t i) const { return members_[i].work; }
    // The name of a member's backup, as the commit looked at it.
    const std::string& backup_name(std::size_t i) const { return backups_[i].name(); }

private:
    struct Member {
        SourceFile source;
        FinishedWorkFile work;
    };

    Commit check_and_make_backups();
    Commit replace_all(CommitJournal* journal);

    FileServices& fs_;
    std::string dir_;
    CommitOptions options_;
    std::vector<Member> members_;
    // Declared after the members, so that backups made go before the work
    // files when a commit fails.
    std::vector<Backup> backups_;
    std::size_t failed_ = 0;
};

// The whole replacement of one file: `work` finished and committed as a
// set of one (ReplacementCommit). `backup_in_the_way`, when given, receives
// the backup's name on Commit::backup_taken.
Commit commit_replacement(FileServices& fs, OpenWorkFile& work, const SourceFile& source, const std::string& dir,
                          const CommitOptions& options = {}, std::string* backup_in_the_way = nullptr);

}  // namespace plat
