// The work file's life: removed unless it replaced its target or was kept,
// and never renamed over a name that no longer holds the file read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>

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

void write_work(plat::FileServices& fs, plat::WorkFile& work, const Bytes& bytes) {
    ASSERT_EQ(work.create(fs, "w.$$$", 16), plat::StreamOpen::ok);
    ASSERT_TRUE(work.out().write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Sets a file's modification time, so that an edit of the same size within
// one clock tick still shows.
void touch(const std::string& path, long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(WorkFile, GoesAwayUnlessItReplacedItsTargetOrWasKept) {
    ScratchDir dir;
    plat::PosixFileServices fs(dir.path());
    {
        plat::WorkFile work;
        write_work(fs, work, "never finished");
        EXPECT_TRUE(dir.exists("w.$$$"));
    }
    EXPECT_FALSE(dir.exists("w.$$$"));
    {
        plat::WorkFile work;
        write_work(fs, work, "finished");
        plat::PendingFile pending;
        ASSERT_EQ(work.finish(nullptr, pending), plat::OutStream::Finish::ok);
        EXPECT_EQ(pending.identity().size, 8U);
        plat::PendingFile moved = std::move(pending);
        EXPECT_FALSE(pending.pending());
        EXPECT_TRUE(dir.exists("w.$$$"));
    }
    EXPECT_FALSE(dir.exists("w.$$$"));
    {
        plat::WorkFile work;
        write_work(fs, work, "kept for a journal");
        plat::PendingFile pending;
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
                plat::WorkFile work;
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
    plat::WorkFile work;
    write_work(fs, work, "new bytes");
    EXPECT_EQ(plat::commit_replacement(fs, work, source, "."), plat::Commit::ok);
    EXPECT_EQ(dir.read("src"), "new bytes");
    EXPECT_EQ(dir.mode("src"), 0640U);
    EXPECT_FALSE(dir.exists("w.$$$"));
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
        {"another file under the name",
         [](const ScratchDir& d) { d.write("src~", "older"); },
         {.backup = true},
         plat::Commit::replace_refused,
         {{"src", "old bytes"}, {"src~", "older"}}},
        {"a link of the source, with a third",
         [](const ScratchDir& d) {
             ASSERT_EQ(::link((d / "src").c_str(), (d / "src~").c_str()), 0);
             ASSERT_EQ(::link((d / "src").c_str(), (d / "alias").c_str()), 0);
         },
         {.backup = true},
         plat::Commit::replace_refused,
         {{"src", "old bytes"}, {"src~", "old bytes"}, {"alias", "old bytes"}}},
        {"a link of the source without -b: hard-linked",
         [](const ScratchDir& d) { ASSERT_EQ(::link((d / "src").c_str(), (d / "src~").c_str()), 0); },
         {},
         plat::Commit::replace_refused,
         {{"src", "old bytes"}, {"src~", "old bytes"}}},
        {"dry", [](const ScratchDir&) {}, {.dry_run = true, .backup = true}, plat::Commit::ok, {{"src", "old bytes"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.write("src", "old bytes", 0640);
        c.before(dir);
        plat::PosixFileServices fs(dir.path());
        const plat::SourceFile source = read_source(fs, "src");
        {
            plat::WorkFile work;
            write_work(fs, work, "new bytes");
            EXPECT_EQ(plat::commit_replacement(fs, work, source, ".", c.options), c.result);
        }
        EXPECT_TRUE(dir.files() == c.after);
        if (c.result == plat::Commit::ok && c.options.backup && !c.options.dry_run) {
            struct stat st {};
            ASSERT_EQ(::stat((dir / "src~").c_str(), &st), 0);
            EXPECT_EQ(st.st_ino, source.info.ino);
            EXPECT_EQ(st.st_nlink, 1U);
        }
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
            plat::WorkFile work;
            EXPECT_EQ(work.create_for_dry_run(fs, "w.$$$", 16), c.opened) << c.error;
        }
        std::string bytes;
        EXPECT_TRUE(mem.get("w.$$$", bytes) && bytes == "mine") << c.error;
        EXPECT_EQ(mem.open_handles(), 0U) << c.error;
    }
}
