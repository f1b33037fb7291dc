// The work file's life: removed unless it replaced its target or was kept,
// and never renamed over a name that no longer holds the file read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <map>
#include <memory>

#include "platform/forwarding_file_services.h"
#include "platform/posix/posix_file_services.h"
#include "platform/testing/fault_file_services.h"
#include "platform/testing/memory_file_services.h"
#include "platform/work_file.h"
#include "support/scratch.h"

using qmtest::Bytes;
using qmtest::ScratchDir;

namespace {

// Reads `name` as a conversion would, keeping what the commit needs.
plat::SourceFile read_source(plat::FileServices& fs, const std::string& name) {
    plat::SourceFile s;
    s.name = name;
    plat::InStream in;
    EXPECT_EQ(in.open(fs, name, 16, &s.info), plat::StreamOpen::ok);
    EXPECT_TRUE(in.read_attributes(s.attrs));
    return s;
}

void write_work(plat::FileServices& fs, plat::OpenWorkFile& work, const Bytes& bytes) {
    ASSERT_EQ(work.create(fs, "w.$$$", 16), plat::StreamOpen::ok);
    ASSERT_TRUE(work.out().write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Sets a file's modification time, so that an edit of the same size within
// one clock tick still shows.
void touch(const std::string& path, long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Saves edits under "src" as an editor does, around the first exchange:
// `before` right before it (after the check that the source is as read),
// `after` right after it (before the look at what it swapped out).
class EditsAroundExchange final : public plat::ForwardingFileServices {
public:
    EditsAroundExchange(plat::FileServices& inner, const ScratchDir& dir, std::function<void(const ScratchDir&)> before,
                        std::function<void(const ScratchDir&)> after)
        : ForwardingFileServices(inner), dir_(dir), before_(std::move(before)), after_(std::move(after)) {}
    bool exchange(const std::string& a, const std::string& b) override {
        if (before_) std::exchange(before_, nullptr)(dir_);
        const bool exchanged = ForwardingFileServices::exchange(a, b);
        if (after_) std::exchange(after_, nullptr)(dir_);
        return exchanged;
    }

private:
    const ScratchDir& dir_;
    std::function<void(const ScratchDir&)> before_;
    std::function<void(const ScratchDir&)> after_;
};

// Rewrites a file where it is: the same file, new bytes.
void edit_in_place(const std::string& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Returns once a change made now gets a later change time than `path` has:
// the clock behind change times moves in ticks of a few milliseconds.
void past_the_change_time_of(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const std::string probe = path + ".tick";
    for (;;) {
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        struct stat now {};
        ASSERT_EQ(::fstat(fd, &now), 0);
        ::close(fd);
        ::unlink(probe.c_str());
        if (now.st_ctim.tv_sec != st.st_ctim.tv_sec || now.st_ctim.tv_nsec != st.st_ctim.tv_nsec) return;
    }
}

// An edit saved as editors save: a new file renamed over the name.
void save_as_editor(const ScratchDir& d, const Bytes& bytes) {
    d.write("saved.new", bytes);
    ASSERT_EQ(::rename((d / "saved.new").c_str(), (d / "src").c_str()), 0);
}

}  // namespace

TEST(WorkFile, GoesAwayUnlessItReplacedItsTargetOrWasKept) {
    ScratchDir dir;
    plat::PosixFileServices fs(dir.path());
    {
        plat::OpenWorkFile work;
        write_work(fs, work, "never finished");
        EXPECT_TRUE(dir.exists("w.$$$"));
    }
    EXPECT_FALSE(dir.exists("w.$$$"));
    {
        plat::OpenWorkFile work;
        write_work(fs, work, "finished");
        plat::FinishedWorkFile pending;
        ASSERT_EQ(work.finish(nullptr, pending), plat::OutStream::Finish::ok);
        EXPECT_EQ(pending.identity().size, 8U);
        plat::FinishedWorkFile moved = std::move(pending);
        EXPECT_FALSE(pending.pending());
        EXPECT_TRUE(dir.exists("w.$$$"));
    }
    EXPECT_FALSE(dir.exists("w.$$$"));
    {
        plat::OpenWorkFile work;
        write_work(fs, work, "kept for a journal");
        plat::FinishedWorkFile pending;
        ASSERT_EQ(work.finish(nullptr, pending), plat::OutStream::Finish::ok);
        pending.keep();
    }
    EXPECT_EQ(dir.read("w.$$$"), "kept for a journal");
}

// What may happen to the source between its reading and the rename; each
// time nothing is replaced and the work file is gone afterwards.
TEST(WorkFile, NeverReplacesANameThatChangedSinceItWasRead) {
    struct Change {
        const char* what;
        std::function<void(const ScratchDir&)> change;
    };
    const Change changes[] = {
        {"edited in place, same size",
         [](const ScratchDir& d) {
             d.write("src", "OLD BYTES");
             touch(d / "src", 1000);
         }},
        {"edited in place, same size, its time set back: only the change time tells",
         [](const ScratchDir& d) {
             past_the_change_time_of(d / "src");
             edit_in_place(d / "src", "OLD BYTES");
             touch(d / "src", 500);
         }},
        {"edited in place, longer", [](const ScratchDir& d) { d.write("src", "old bytes and more"); }},
        {"replaced by another file",
         [](const ScratchDir& d) {
             d.write("other", "old bytes");
             ASSERT_EQ(::rename((d / "other").c_str(), (d / "src").c_str()), 0);
         }},
        {"given a second link",
         [](const ScratchDir& d) { ASSERT_EQ(::link((d / "src").c_str(), (d / "alias").c_str()), 0); }},
        {"removed", [](const ScratchDir& d) { ASSERT_EQ(::unlink((d / "src").c_str()), 0); }},
        {"a link put in its place",
         [](const ScratchDir& d) {
             ASSERT_EQ(::rename((d / "src").c_str(), (d / "moved").c_str()), 0);
             ASSERT_EQ(::symlink("moved", (d / "src").c_str()), 0);
         }},
    };
    // With a backup asked for, or a dry run, just the same: and no backup.
    const plat::CommitOptions ways[] = {{}, {.backup = true}, {.dry_run = true}, {.dry_run = true, .backup = true}};
    for (const plat::CommitOptions& way : ways) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(c.what) + (way.backup ? ", with a backup" : "") + (way.dry_run ? ", dry" : ""));
            ScratchDir dir;
            dir.write("src", "old bytes");
            touch(dir / "src", 500);
            plat::PosixFileServices fs(dir.path());
            const plat::SourceFile source = read_source(fs, "src");
            c.change(dir);
            const auto before = dir.files();
            {
                plat::OpenWorkFile work;
                write_work(fs, work, "new bytes");
                EXPECT_EQ(plat::commit_replacement(fs, work, source, ".", way), plat::Commit::replace_refused);
            }
            EXPECT_TRUE(dir.files() == before);
            EXPECT_FALSE(dir.exists("w.$$$"));
            EXPECT_FALSE(dir.exists("src~"));
        }
    }
    // Unchanged, it is replaced, with the source's mode.
    ScratchDir dir;
    dir.write("src", "old bytes", 0640);
    plat::PosixFileServices fs(dir.path());
    const plat::SourceFile source = read_source(fs, "src");
    plat::OpenWorkFile work;
    write_work(fs, work, "new bytes");
    EXPECT_EQ(plat::commit_replacement(fs, work, source, "."), plat::Commit::ok);
    EXPECT_EQ(dir.read("src"), "new bytes");
    EXPECT_EQ(dir.mode("src"), 0640U);
    EXPECT_FALSE(dir.exists("w.$$$"));
}

// An edit saved between the check and the exchange is swapped back; one
// saved after the exchange, over the work file then under the name, ends
// under the work name by that swap-back, and stays there: the work file is
// removed only while the work name holds it.
TEST(WorkFile, ASwapBackRemovesOnlyTheWorkFile) {
    using Edit = std::function<void(const ScratchDir&)>;
    struct Case {
        const char* what;
        Edit before;
        Edit after;
        plat::Commit result;
        std::map<std::string, Bytes> left;
    };
    const Edit nothing;
    const Case cases[] = {
        {"an edit before the exchange",
         [](const ScratchDir& d) { save_as_editor(d, "edit 1"); },
         nothing,
         plat::Commit::replace_refused,
         {{"src", "edit 1"}}},
        {"a second edit after it",
         [](const ScratchDir& d) { save_as_editor(d, "edit 1"); },
         [](const ScratchDir& d) { save_as_editor(d, "edit 2"); },
         plat::Commit::edit_kept,
         {{"src", "edit 1"}, {"w.$$$", "edit 2"}}},
        {"the work file edited in place after it",
         [](const ScratchDir& d) { save_as_editor(d, "edit 1"); },
         [](const ScratchDir& d) { edit_in_place(d / "src", "new bytes, edited"); },
         plat::Commit::edit_kept,
         {{"src", "edit 1"}, {"w.$$$", "new bytes, edited"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.write("src", "old bytes");
        plat::PosixFileServices posix(dir.path());
        EditsAroundExchange fs(posix, dir, c.before, c.after);
        const plat::SourceFile source = read_source(fs, "src");
        {
            plat::OpenWorkFile work;
            write_work(fs, work, "new bytes");
            EXPECT_EQ(plat::commit_replacement(fs, work, source, "."), c.result);
        }
        EXPECT_TRUE(dir.files() == c.left);
    }
}

// Where there are no hard links the backup is a copy, which takes the
// backup's name only once whole, and never over a file put there while it
// was written.
TEST(WorkFile, ABackupCopyTakesItsNameWholeAndReplacesNothing) {
    class PlantsAtRename final : public plat::ForwardingFileServices {
    public:
        PlantsAtRename(plat::MemoryFileServices& mem, bool plant)
            : ForwardingFileServices(mem), mem_(mem), plant_(plant) {}
        bool rename_noreplace(const std::string& from, const std::string& to) override {
            // The copy is whole under its work name by now.
            mem_.get(from, copied_);
            if (plant_) mem_.put(to, "planted");
            return ForwardingFileServices::rename_noreplace(from, to);
        }
        Bytes copied_;

    private:
        plat::MemoryFileServices& mem_;
        bool plant_;
    };
    for (bool plant : {false, true}) {
        SCOPED_TRACE(plant ? "a file planted under the name" : "the name free");
        plat::MemoryFileServices mem;
        mem.set_links_supported(false);
        mem.put("src", "old bytes", 0640);
        PlantsAtRename fs(mem, plant);
        const plat::SourceFile source = read_source(fs, "src");
        {
            plat::OpenWorkFile work;
            write_work(fs, work, "new bytes");
            EXPECT_EQ(plat::commit_replacement(fs, work, source, ".", {.backup = true}),
                      plant ? plat::Commit::backup_taken : plat::Commit::ok);
        }
        EXPECT_EQ(fs.copied_, "old bytes");
        if (plant) {
            EXPECT_TRUE(mem.files() == (std::map<std::string, Bytes>{{"src", "old bytes"}, {"src~", "planted"}}));
        } else {
            EXPECT_TRUE(mem.files() == (std::map<std::string, Bytes>{{"src", "new bytes"}, {"src~", "old bytes"}}));
            EXPECT_EQ(mem.mode_of("src~") & 07777, 0640U);
        }
    }
}

// The work file gets what it lacks of the source's owner, group, mode and
// extended attributes, and is refused only when it still differs in
// something the file system keeps. (The file systems without owners or
// modes are tried by tools/test-media.sh.)
TEST(WorkFile, GetsWhatItLacksAndIsRefusedOnlyWhatItCannotKeep) {
    const bool root = ::geteuid() == 0;
    const std::uint32_t me = ::geteuid();
    const std::uint32_t my_group = ::getegid();
    using Xattrs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        plat::FileAttributes source;
        bool needs_root;
        bool given;
    };
    const Case cases[] = {
        {"everything already as the source's", {me, my_group, 0600, {}}, false, true},
        {"another mode, set-id bits included", {me, my_group, 02750, {}}, false, true},
        {"another owner and group", {1234, 1234, 0640, {}}, true, true},
        {"another owner, with set-user-ID: the bit outlasts the change of owner", {1234, 1234, 04755, {}}, true, true},
        {"an attribute the file can have", {me, my_group, 0644, Xattrs{{"user.origin", "memo"}}}, false, true},
        {"an attribute no file can have", {me, my_group, 0644, Xattrs{{"nonamespace.origin", "memo"}}}, false, false},
    };
    for (const Case& c : cases) {
        if (c.needs_root && !root) continue;
        ScratchDir dir;
        plat::PosixFileServices fs(dir.path());
        const int h = fs.create_work("w.$$$");
        ASSERT_GE(h, 0);
        const bool given = fs.write_attributes(h, c.source);
        plat::FileAttributes now;
        ASSERT_TRUE(fs.read_attributes(h, now));
        fs.close(h);
        if (!given && c.given && fs.last_error() == ENOTSUP) continue;  // no user attributes on this file system
        EXPECT_EQ(given, c.given) << c.what;
        if (!c.given) continue;
        EXPECT_EQ(now.uid, c.source.uid) << c.what;
        EXPECT_EQ(now.gid, c.source.gid) << c.what;
        EXPECT_EQ(now.mode, c.source.mode) << c.what;
        EXPECT_EQ(now.xattrs, c.source.xattrs) << c.what;
    }
}

// The backup: the old file under the name and a tilde, a second link until
// the rename, then its only name; a link found there that is the source
// itself, which a stopped run left, taken as it is; anything else there
// refuses. A dry run checks the same and changes nothing.
TEST(WorkFile, ABackupIsTheOldFileUnderASecondName) {
    struct Case {
        const char* what;
        std::function<void(const ScratchDir&)> before;
        plat::CommitOptions options;
        plat::Commit result;
        std::map<std::string, Bytes> after;
        bool a_copy = false;  // the backup a copy found there, not the source itself
    };
    const Case cases[] = {
        {"made",
         [](const ScratchDir&) {},
         {.backup = true},
         plat::Commit::ok,
         {{"src", "new bytes"}, {"src~", "old bytes"}}},
        {"a link of the source found",
         [](const ScratchDir& d) { ASSERT_EQ(::link((d / "src").c_str(), (d / "src~").c_str()), 0); },
         {.backup = true},
         plat::Commit::ok,
         {{"src", "new bytes"}, {"src~", "old bytes"}}},
        {"a whole copy found, which a stopped run made",
         [](const ScratchDir& d) { d.write("src~", "old bytes"); },
         {.backup = true},
         plat::Commit::ok,
         {{"src", "new bytes"}, {"src~", "old bytes"}},
         true},
        {"another file under the name",
         [](const ScratchDir& d) { d.write("src~", "older"); },
         {.backup = true},
         plat::Commit::backup_taken,
         {{"src", "old bytes"}, {"src~", "older"}}},
        {"a link of the source, with a third",
         [](const ScratchDir& d) {
             ASSERT_EQ(::link((d / "src").c_str(), (d / "src~").c_str()), 0);
             ASSERT_EQ(::link((d / "src").c_str(), (d / "alias").c_str()), 0);
         },
         {.backup = true},
         plat::Commit::backup_taken,
         {{"src", "old bytes"}, {"src~", "old bytes"}, {"alias", "old bytes"}}},
        {"a link of the source without -b: hard-linked",
         [](const ScratchDir& d) { ASSERT_EQ(::link((d / "src").c_str(), (d / "src~").c_str()), 0); },
         {},
         plat::Commit::replace_refused,
         {{"src", "old bytes"}, {"src~", "old bytes"}}},
        {"dry", [](const ScratchDir&) {}, {.dry_run = true, .backup = true}, plat::Commit::ok, {{"src", "old bytes"}}},
        {"made under another suffix, the default name left alone",
         [](const ScratchDir& d) { d.write("src~", "older"); },
         {.backup = true, .backup_suffix = ".bak"},
         plat::Commit::ok,
         {{"src", "new bytes"}, {"src~", "older"}, {"src.bak", "old bytes"}}},
        {"another file under the suffix's name",
         [](const ScratchDir& d) { d.write("src.bak", "older"); },
         {.backup = true, .backup_suffix = ".bak"},
         plat::Commit::backup_taken,
         {{"src", "old bytes"}, {"src.bak", "older"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.write("src", "old bytes", 0640);
        c.before(dir);
        plat::PosixFileServices fs(dir.path());
        const plat::SourceFile source = read_source(fs, "src");
        {
            plat::OpenWorkFile work;
            write_work(fs, work, "new bytes");
            std::string in_the_way;
            EXPECT_EQ(plat::commit_replacement(fs, work, source, ".", c.options, &in_the_way), c.result);
            EXPECT_EQ(in_the_way, c.result == plat::Commit::backup_taken ? "src" + c.options.backup_suffix : "");
        }
        EXPECT_TRUE(dir.files() == c.after);
        if (c.result == plat::Commit::ok && c.options.backup && !c.options.dry_run && !c.a_copy) {
            struct stat st {};
            ASSERT_EQ(::stat((dir / ("src" + c.options.backup_suffix)).c_str(), &st), 0);
            EXPECT_EQ(st.st_ino, source.info.ino);
            EXPECT_EQ(st.st_nlink, 1U);
        }
    }
}

// With preserve_times the result has the source's access and modification
// times to the nanosecond; without, it is a new file of this moment.
TEST(WorkFile, PreservedTimesAreTheSources) {
    for (const bool preserve : {true, false}) {
        SCOPED_TRACE(preserve ? "preserved" : "not preserved");
        ScratchDir dir;
        dir.write("src", "old bytes");
        const struct timespec old_times[2] = {{1000000000, 123456789}, {900000000, 987654321}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src").c_str(), old_times, 0), 0);
        plat::PosixFileServices fs(dir.path());
        const plat::SourceFile source = read_source(fs, "src");
        plat::OpenWorkFile work;
        write_work(fs, work, "new bytes");
        EXPECT_EQ(plat::commit_replacement(fs, work, source, ".", {.preserve_times = preserve}), plat::Commit::ok);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "src").c_str(), &st), 0);
        EXPECT_EQ(dir.read("src"), "new bytes");
        EXPECT_EQ(st.st_mtim.tv_sec == old_times[1].tv_sec && st.st_mtim.tv_nsec == old_times[1].tv_nsec, preserve);
        EXPECT_EQ(st.st_atim.tv_sec == old_times[0].tv_sec && st.st_atim.tv_nsec == old_times[0].tv_nsec, preserve);
    }
}

namespace {

// One run's work file and commit, as a tool makes them: the dry run's
// (create_for_dry_run, then the commit's checks) or the real one's; its
// outcome in a word.
std::string work_and_commit(plat::FileServices& fs, bool dry) {
    plat::SourceFile source;
    source.name = "src";
    {
        plat::InStream in;
        if (in.open(fs, "src", 16, &source.info) != plat::StreamOpen::ok || !in.read_attributes(source.attrs))
            return "source unread";
    }
    plat::OpenWorkFile work;
    const plat::StreamOpen created = dry ? work.create_for_dry_run(fs, "w.$$$", 16) : work.create(fs, "w.$$$", 16);
    if (created != plat::StreamOpen::ok) return "create failed";
    const Bytes bytes = "new bytes, more than one buffer of them";
    if (!work.out().write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) return "write failed";
    switch (plat::commit_replacement(fs, work, source, ".", {.dry_run = dry})) {
    case plat::Commit::ok:
        return "ok";
    case plat::Commit::write_failed:
        return "commit: write failed";
    case plat::Commit::replace_refused:
        return "commit: replace refused";
    case plat::Commit::backup_taken:
        return "commit: backup taken";
    case plat::Commit::edit_kept:
        return "commit: edit kept";
    }
    return "?";
}

}  // namespace

// The dry run against the real run on the doubles, where a killed run left
// the work name the caller's: a call of the real run that fails (as a full
// disk, a directory the caller may not write, a disk that fails its sync)
// fails the same call of the dry run's unnamed file, and an owner that
// cannot be given refuses both; the dry run still leaves every entry as it
// was, with no change of entries made.
TEST(WorkFile, ADryRunMeetsWhatTheRealRunMeets) {
    struct Case {
        const char* what;
        const char* real_call;  // the real run's call that fails, or none
        const char* dry_call;   // the dry run's call in its place
        int error;
        std::uint32_t source_owner;
        const char* outcome;
    };
    const Case cases[] = {
        {"a full disk", "write", "write", ENOSPC, 1000, "write failed"},
        {"a directory the caller may not write", "create_work", "create_unnamed_work", EACCES, 1000, "create failed"},
        {"no inode left", "create_work", "create_unnamed_work", ENOSPC, 1000, "create failed"},
        {"a sync that fails", "sync", "sync", EIO, 1000, "commit: write failed"},
        {"another user's source that all may write", nullptr, nullptr, 0, 2000, "commit: replace refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string outcomes[2];
        for (const bool dry : {false, true}) {
            auto fresh = [&] {
                auto mem = std::make_unique<plat::MemoryFileServices>();
                mem->put("src", "old bytes", 0666);
                mem->set_owner("src", c.source_owner, c.source_owner);
                mem->put("w.$$$", "", 0600);  // the caller's, as a killed run leaves it
                return mem;
            };
            // The number of the call that is to fail, from a run without faults.
            long at = 0;
            if (c.real_call != nullptr) {
                const auto mem = fresh();
                plat::FaultFileServices counting(*mem);
                (void)work_and_commit(counting, dry);
                const auto& log = counting.log();
                const char* call = dry ? c.dry_call : c.real_call;
                const auto it = std::find(log.begin(), log.end(), call);
                if (it == log.end()) {
                    outcomes[dry ? 1 : 0] = std::string("no ") + call + " made";
                    continue;
                }
                at = it - log.begin() + 1;
            }
            const auto mem = fresh();
            const auto files_before = mem->files();
            plat::FaultFileServices fs(*mem);
            fs.fail_at(at);
            fs.fail_with(c.error);
            outcomes[dry ? 1 : 0] = work_and_commit(fs, dry);
            if (dry) {
                EXPECT_EQ(mem->files(), files_before);
                EXPECT_TRUE(mem->unsynced_changes().empty()) << mem->unsynced_changes().front();
                EXPECT_EQ(mem->open_handles(), 0U);
            }
        }
        EXPECT_EQ(outcomes[0], c.outcome) << "the real run";
        EXPECT_EQ(outcomes[1], outcomes[0]) << "the dry run";
    }
}

// Where there are no unnamed files, the dry run writes nowhere when the
// work name holds the caller's file, and leaves that file; with the name
// free it makes its work file there and removes it.
TEST(WorkFile, ADryRunWithoutUnnamedFilesLeavesTheWorkNameAsItWas) {
    for (const bool left : {true, false}) {
        SCOPED_TRACE(left ? "a work file left" : "the name free");
        plat::MemoryFileServices mem;
        mem.set_unnamed_files_supported(false);
        mem.put("src", "old bytes", 0644);
        if (left) mem.put("w.$$$", "left", 0600);
        const auto before = mem.files();
        EXPECT_EQ(work_and_commit(mem, true), "ok");
        EXPECT_EQ(mem.files(), before);
        EXPECT_EQ(mem.unsynced_changes().size(), left ? 0U : 2U);
    }
}

// A dry run's work file, where a file of the caller's lies under its name:
// that file stays, whether the stat that looks at it succeeds or fails
// (a failed stat is no proof that the name is free, and the create would
// remove what is there first).
TEST(WorkFile, ADryRunLeavesWhatLiesUnderTheWorkName) {
    struct Case {
        int error;  // of the stat, 0 when it succeeds
        plat::StreamOpen opened;
    };
    for (const Case& c : {Case{0, plat::StreamOpen::ok}, Case{EIO, plat::StreamOpen::open_failed},
                          Case{EACCES, plat::StreamOpen::open_failed}}) {
        plat::MemoryFileServices mem;
        mem.put("w.$$$", "mine", 0600);
        plat::FaultFileServices fs(mem);
        if (c.error != 0) {
            fs.fail_at(1);
            fs.fail_with(c.error);
        }
        {
            plat::OpenWorkFile work;
            EXPECT_EQ(work.create_for_dry_run(fs, "w.$$$", 16), c.opened) << c.error;
        }
        std::string bytes;
        EXPECT_TRUE(mem.get("w.$$$", bytes) && bytes == "mine") << c.error;
        EXPECT_EQ(mem.open_handles(), 0U) << c.error;
    }
}

namespace {

// A set's journal that notes when the commit calls on it, and what the
// directory held when it was asked to record the plan.
class NotedJournal final : public plat::CommitJournal {
public:
    explicit NotedJournal(plat::MemoryFileServices& mem) : mem_(mem) {}
    bool record() override {
        calls += "record ";
        at_record = mem_.files();
        return records;
    }
    void keep() override { calls += "keep "; }
    void drop() override { calls += "drop "; }

    bool records = true;
    std::string calls;
    std::map<std::string, Bytes> at_record;

private:
    plat::MemoryFileServices& mem_;
};

// Renames of the second member's work file fail.
class SecondRenameFails final : public plat::ForwardingFileServices {
public:
    using ForwardingFileServices::ForwardingFileServices;
    bool exchange(const std::string& a, const std::string& b) override {
        return a != "w2" && ForwardingFileServices::exchange(a, b);
    }
    bool rename(const std::string& from, const std::string& to) override {
        return from != "w2" && ForwardingFileServices::rename(from, to);
    }
};

}  // namespace

// A commit of several files has its journal record the plan once the
// backups are made and before the first rename, keeps it once part of the
// set is replaced, and drops it only when every rename is done; a set that
// stops before its first rename, or has no journal, replaces nothing and
// leaves nothing.
TEST(WorkFile, ACommitOfSeveralRecordsItsPlanBeforeItsFirstRename) {
    using Files = std::map<std::string, Bytes>;
    const Files before = {{"a", "old a"}, {"b", "old b"}};
    struct Case {
        const char* what;
        bool journal;
        bool records;
        bool second_rename_fails;
        bool edit_b;
        plat::Commit result;
        std::size_t failed_member;
        const char* calls;
        Files left;
    };
    const Case cases[] = {
        {"done",
         true,
         true,
         false,
         false,
         plat::Commit::ok,
         0,
         "record drop ",
         {{"a", "new a"}, {"a~", "old a"}, {"b", "new b"}, {"b~", "old b"}}},
        {"the second rename fails",
         true,
         true,
         true,
         false,
         plat::Commit::replace_refused,
         1,
         "record keep ",
         {{"a", "new a"}, {"a~", "old a"}, {"b", "old b"}, {"b~", "old b"}, {"w2", "new b"}}},
        {"the plan cannot be recorded", true, false, false, false, plat::Commit::write_failed, 0, "record ", before},
        {"the second source changed",
         true,
         true,
         false,
         true,
         plat::Commit::replace_refused,
         1,
         "",
         {{"a", "old a"}, {"b", "edited"}}},
        {"no journal", false, true, false, false, plat::Commit::replace_refused, 0, "", before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::MemoryFileServices mem;
        for (const auto& [name, bytes] : before) mem.put(name, bytes);
        SecondRenameFails failing(mem);
        plat::FileServices& fs = c.second_rename_fails ? static_cast<plat::FileServices&>(failing) : mem;
        NotedJournal journal(mem);
        journal.records = c.records;
        {
            plat::ReplacementCommit commit(fs, ".", {.backup = true});
            for (const char* name : {"a", "b"}) {
                const plat::SourceFile source = read_source(fs, name);
                plat::OpenWorkFile work;
                const std::string work_name = name == std::string("a") ? "w1" : "w2";
                ASSERT_EQ(work.create(fs, work_name, 16), plat::StreamOpen::ok);
                const std::string bytes = std::string("new ") + name;
                ASSERT_TRUE(work.out().write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
                ASSERT_EQ(commit.add(work, source), plat::Commit::ok);
            }
            if (c.edit_b) mem.put("b", "edited");
            EXPECT_EQ(commit.commit(c.journal ? &journal : nullptr), c.result);
            if (c.result != plat::Commit::ok) {
                EXPECT_EQ(commit.failed_member(), c.failed_member);
            }
        }
        EXPECT_EQ(journal.calls, c.calls);
        if (!journal.calls.empty()) {
            const Files planned = {{"a", "old a"},  {"a~", "old a"}, {"b", "old b"},
                                   {"b~", "old b"}, {"w1", "new a"}, {"w2", "new b"}};
            EXPECT_TRUE(journal.at_record == planned);
        }
        EXPECT_TRUE(mem.files() == c.left);
    }
}
