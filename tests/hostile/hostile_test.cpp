// Both tools in directories that other users share, with files that are
// not what their names promise, and under resource limits: the real
// binaries, run as root and as a second user. Each case states the exit
// status, the message and every file left: its type, bytes, owner, mode
// and ACL.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "converter/set_journal.h"
#include "hostile_fixture.h"

using namespace hostile;
using qmconv::encode_set_journal;
using qmconv::JournalEntry;

namespace {

// A journal naming root's file as the target of a work file, every
// identity and digest in it true, owned by `owner`, in a sticky world-writable
// directory beside root's R.CFG.
void planted_journal(const ScratchDir& dir, uid_t owner) {
    must(::chmod(dir.path().c_str(), 01777) == 0, "chmod dir");
    write_file(dir, "R.CFG", CFG_OLD);
    write_file(dir, "root.conf", "secret of root\n", 0600);
    write_set(dir);
    write_file(dir, "QMCV_IDX.$$$", "planted bytes\n", 0666, owner, owner);
    const std::vector<JournalEntry> entries = {
        {"QMCV_IDX.$$$", "root.conf", identity_of(dir / "QMCV_IDX.$$$"), identity_of(dir / "root.conf"),
         digest_of_file(dir / "QMCV_IDX.$$$"), digest_of_file(dir / "root.conf")},
        {"QMCV_USF.$$$", "MEMO.USF", identity_of(dir / "MEMO.USF"), identity_of(dir / "MEMO.USF"),
         digest_of_file(dir / "MEMO.USF"), digest_of_file(dir / "MEMO.USF")},
        {"QMCV_GPI.$$$", "MEMO.GPI", identity_of(dir / "MEMO.GPI"), identity_of(dir / "MEMO.GPI"),
         digest_of_file(dir / "MEMO.GPI"), digest_of_file(dir / "MEMO.GPI")},
    };
    write_file(dir, "QMCV_SET.$$$", encode_set_journal(entries), 0644, owner, owner);
}

struct Case {
    const char* what;
    const char* tool;
    std::string arg;
    std::function<void(const ScratchDir&)> setup;
    uid_t as;
    int status;
    Bytes out;
    std::map<std::string, Bytes> changed;  // names the run gives new bytes (owner, mode, ACL unchanged)
    std::vector<std::string> removed;      // names the run removes
};

void run_case(const Case& c) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    if (c.as != 0) must(::chmod(dir.path().c_str(), 0777) == 0, "chmod dir");
    c.setup(dir);
    expect_run(dir, {c.tool, c.arg, c.as, c.status, c.out, c.changed, c.removed});
}

}  // namespace

TEST(HostileDirectory, WidenerCases) {
    if (!is_root()) GTEST_SKIP() << "needs root, to act as a second user and make devices";
    const char* const W = QMWIDE_PATH;
    auto text_as = [](unsigned mode, uid_t uid, const char* acl = nullptr) {
        return [=](const ScratchDir& d) {
            write_file(d, "m.txt", TEXT, mode, uid, uid);
            if (acl) set_acl(d, "m.txt", acl);
        };
    };
    auto special = [](char type) { return [=](const ScratchDir& d) { make_special(d, "m.txt", type); }; };
    const Case cases[] = {
        {"a FIFO as source", W, "m.txt", special('p'), 0, 1, W_SOURCE_OPEN_FAILED, {}, {}},
        {"a device as source", W, "m.txt", special('c'), 0, 1, W_SOURCE_OPEN_FAILED, {}, {}},
        {"a socket as source", W, "m.txt", special('s'), 0, 1, W_SOURCE_OPEN_FAILED, {}, {}},
        {"a directory as source", W, "m.txt", special('d'), 0, 1, W_SOURCE_OPEN_FAILED, {}, {}},
        {"a symbolic link as source",
         W,
         "m.txt",
         [](const ScratchDir& d) {
             write_file(d, "m.txt.target", TEXT);
             make_special(d, "m.txt", 'l');
         },
         0,
         1,
         W_SOURCE_OPEN_FAILED,
         {},
         {}},
        {"a hard-linked source",
         W,
         "m.txt",
         [](const ScratchDir& d) {
             write_file(d, "m.txt", TEXT);
             must(::link((d / "m.txt").c_str(), (d / "other.txt").c_str()) == 0, "link");
         },
         0,
         1,
         W_REPLACE_FAILED,
         {},
         {}},
        {"a FIFO under the work file's name",
         W,
         "m.txt",
         [](const ScratchDir& d) {
             write_file(d, "m.txt", TEXT);
             make_special(d, "tmpfile.$$$", 'p');
         },
         0,
         0,
         "",
         {{"m.txt", widened(TEXT)}},
         {"tmpfile.$$$"}},
        {"another user's file, widened by root: owner and group kept",
         W,
         "m.txt",
         text_as(0640, OTHER_UID),
         0,
         0,
         "",
         {{"m.txt", widened(TEXT)}},
         {}},
        {"set-id bits kept", W, "m.txt", text_as(06755, OTHER_UID), 0, 0, "", {{"m.txt", widened(TEXT)}}, {}},
        {"an ACL kept",
         W,
         "m.txt",
         text_as(0640, OTHER_UID, "u:1234:rw-,g::---,m::rw-"),
         0,
         0,
         "",
         {{"m.txt", widened(TEXT)}},
         {}},
        {"no write permission on the file, only on the directory",
         W,
         "m.txt",
         text_as(0644, 0),
         OTHER_UID,
         1,
         W_REPLACE_FAILED,
         {},
         {}},
    };
    for (const Case& c : cases) run_case(c);
}

TEST(HostileDirectory, ConverterCases) {
    if (!is_root()) GTEST_SKIP() << "needs root, to act as a second user and make devices";
    const char* const C = QMCONV_PATH;
    auto cfg_as = [](unsigned mode, uid_t uid, const char* acl = nullptr) {
        return [=](const ScratchDir& d) {
            write_file(d, "MEMO.CFG", CFG_OLD, mode, uid, uid);
            if (acl) set_acl(d, "MEMO.CFG", acl);
        };
    };
    const Case cases[] = {
        {"a FIFO under the work file's name",
         C,
         "memo.cfg",
         [](const ScratchDir& d) {
             write_file(d, "MEMO.CFG", CFG_OLD);
             make_special(d, "QMCV_CFG.$$$", 'p');
         },
         0,
         0,
         "",
         {{"MEMO.CFG", CFG_NEW}},
         {"QMCV_CFG.$$$"}},
        {"a hard-linked CFG",
         C,
         "memo.cfg",
         [](const ScratchDir& d) {
             write_file(d, "MEMO.CFG", CFG_OLD);
             must(::link((d / "MEMO.CFG").c_str(), (d / "copy.cfg").c_str()) == 0, "link");
         },
         0,
         1,
         convtest::replace_failed("MEMO.CFG"),
         {},
         {}},
        {"a hard-linked GPI",
         C,
         "memo.idx",
         [](const ScratchDir& d) {
             write_set(d);
             must(::link((d / "MEMO.GPI").c_str(), (d / "backup.gpi").c_str()) == 0, "link");
         },
         0,
         1,
         convtest::replace_failed("MEMO.GPI"),
         {},
         {}},
        {"another user's journal in a sticky directory, naming root's file",
         C,
         "r.cfg",
         [](const ScratchDir& d) { planted_journal(d, OTHER_UID); },
         0,
         0,
         "",
         {{"R.CFG", CFG_NEW}},
         {}},
        {"a journal of ours naming a file outside the set: stale, removed, and our own file under a work name with it",
         C,
         "r.cfg",
         [](const ScratchDir& d) { planted_journal(d, 0); },
         0,
         0,
         "",
         {{"R.CFG", CFG_NEW}},
         {"QMCV_SET.$$$", "QMCV_IDX.$$$"}},
        {"a member of a half-replaced set edited since: the set cannot be made whole, everything kept",
         C,
         "other.cfg",
         [](const ScratchDir& d) {
             stopped_after_first_rename(d);
             write_file(d, "MEMO.USF", SET.old_files.at("MEMO.USF") + "edited");
         },
         0,
         1,
         convtest::open_failed("OTHER.CFG"),
         {},
         {}},
        {"the rerun after a stop between the renames: finished, exit 0",
         C,
         "memo.idx",
         stopped_after_first_rename,
         0,
         0,
         "",
         {{"MEMO.USF", SET.new_files.at("MEMO.USF")}, {"MEMO.GPI", SET.new_files.at("MEMO.GPI")}},
         {"QMCV_SET.$$$", "QMCV_USF.$$$", "QMCV_GPI.$$$"}},
        {"another user's file, converted by root: owner and group kept",
         C,
         "memo.cfg",
         cfg_as(0640, OTHER_UID),
         0,
         0,
         "",
         {{"MEMO.CFG", CFG_NEW}},
         {}},
        {"set-id bits kept", C, "memo.cfg", cfg_as(06755, OTHER_UID), 0, 0, "", {{"MEMO.CFG", CFG_NEW}}, {}},
        {"an ACL kept",
         C,
         "memo.cfg",
         cfg_as(0640, OTHER_UID, "u:1234:rw-,g::---,m::rw-"),
         0,
         0,
         "",
         {{"MEMO.CFG", CFG_NEW}},
         {}},
        {"no write permission on the file, only on the directory",
         C,
         "memo.cfg",
         cfg_as(0644, 0),
         OTHER_UID,
         1,
         convtest::replace_failed("MEMO.CFG"),
         {},
         {}},
        {"another user's file that all may write: its owner cannot be given, so it is not replaced",
         C,
         "memo.cfg",
         cfg_as(0666, 0),
         OTHER_UID,
         1,
         convtest::replace_failed("MEMO.CFG"),
         {},
         {}},
        {"a set-group-ID directory of a group the user is not in: the new file has that group already",
         C,
         "memo.cfg",
         [](const ScratchDir& d) {
             must(::chown(d.path().c_str(), 0, 0) == 0 && ::chmod(d.path().c_str(), 02777) == 0, "setgid dir");
             write_file(d, "MEMO.CFG", CFG_OLD, 0644, OTHER_UID, 0);
         },
         OTHER_UID,
         0,
         "",
         {{"MEMO.CFG", CFG_NEW}},
         {}},
    };
    for (const Case& c : cases) run_case(c);
}

// A symbolic link, FIFO, device, socket or directory under each name that
// qmconv opens: the CFG, the set's four files and the journal. None is
// followed, waited on or replaced.
TEST(HostileDirectory, ConverterRefusesWhatIsNotARegularFile) {
    if (!is_root()) GTEST_SKIP() << "needs root to make devices";
    struct Name {
        const char* name;
        const char* arg;
        Bytes out;
    };
    const Name names[] = {
        {"MEMO.CFG", "memo.cfg", convtest::open_failed("MEMO.CFG")},
        {"MEMO.IDX", "memo.idx", convtest::open_failed("MEMO.IDX")},
        {"MEMO.USF", "memo.idx", convtest::open_failed("MEMO.USF")},
        {"MEMO.GPI", "memo.idx", convtest::open_failed("MEMO.GPI")},
        {"MEMO.GPD", "memo.idx", idxtest::image_open_failed("MEMO.GPD")},
        // Left alone: the set converts, but cannot be committed.
        {"QMCV_SET.$$$", "memo.idx", convtest::workfile_failed()},
    };
    const std::string kinds = "lpcsd";
    for (const Name& n : names) {
        for (char kind : kinds) {
            const std::string what = std::string(1, kind) + " under " + n.name;
            run_case({what.c_str(),
                      QMCONV_PATH,
                      n.arg,
                      [&](const ScratchDir& d) {
                          if (std::string(n.name) == "MEMO.CFG")
                              d.write("MEMO.CFG.target", CFG_OLD);
                          else
                              write_set(d);
                          const Bytes bytes = SET.old_files.count(n.name) ? SET.old_files.at(n.name) : "journal";
                          std::filesystem::remove(d / n.name);
                          d.write(std::string(n.name) + ".target", bytes);
                          make_special(d, n.name, kind);
                      },
                      0,
                      1,
                      n.out,
                      {},
                      {}});
        }
    }
}

// The test holds the directory's lock while the tool waits for it, and
// changes the directory meanwhile.
TEST(HostileDirectory, WhatChangesWhileTheToolWaitsForTheLock) {
    struct Wait {
        const char* what;
        const char* tool;
        std::string arg;
        std::string locked;  // the directory whose lock the test holds
        std::function<void(const ScratchDir&)> setup;
        std::function<void(const ScratchDir&)> meanwhile;
        std::map<std::string, Bytes> after;  // every regular file afterwards
    };
    const Bytes edit = "Edited while waiting.\n";
    // Saved as editors save: a new file renamed over the old one.
    auto save = [](const ScratchDir& d, const std::string& name, const Bytes& bytes) {
        d.write(name + ".new", bytes);
        std::filesystem::rename(d / (name + ".new"), d / name);
    };
    const Bytes cfg_edit = convtest::cfg_v201().replace(60, 3, "new");
    const Wait waits[] = {
        {"qmwide: an edit saved meanwhile is what is widened",
         QMWIDE_PATH,
         "m.txt",
         "",
         [](const ScratchDir& d) { d.write("m.txt", TEXT); },
         [&](const ScratchDir& d) { save(d, "m.txt", edit); },
         {{"m.txt", widened(edit)}}},
        {"qmconv: an edit saved meanwhile is what is converted",
         QMCONV_PATH,
         "memo.cfg",
         "",
         [](const ScratchDir& d) { d.write("MEMO.CFG", CFG_OLD); },
         [&](const ScratchDir& d) { save(d, "MEMO.CFG", cfg_edit); },
         {{"MEMO.CFG", convtest::cfg_v300_of(cfg_edit)}}},
        {"qmwide: the directory swapped for a link elsewhere: the run stays in the directory it opened",
         QMWIDE_PATH,
         "d/m.txt",
         "d",
         [](const ScratchDir& d) {
             std::filesystem::create_directory(d / "d");
             std::filesystem::create_directory(d / "elsewhere");
             d.write("d/m.txt", TEXT);
             d.write("elsewhere/m.txt", "root's own file\n");
         },
         [](const ScratchDir& d) {
             std::filesystem::rename(d / "d", d / "d.moved");
             std::filesystem::create_directory_symlink("elsewhere", d / "d");
         },
         {{"d.moved/m.txt", widened(TEXT)}, {"elsewhere/m.txt", "root's own file\n"}}},
    };
    for (const Wait& w : waits) {
        SCOPED_TRACE(w.what);
        ScratchDir dir;
        w.setup(dir);
        const std::string locked = w.locked.empty() ? dir.path() : dir / w.locked;
        int fd = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // the tool must not inherit the lock
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        bool waited = false;
        // The lock is released by closing the descriptor, which the move of
        // the directory does not affect.
        const Ran r = run_tool(w.tool, {w.arg}, dir.path(), 0, {}, [&] {
            waited = true;
            w.meanwhile(dir);
            ::close(fd);
        });
        EXPECT_TRUE(waited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "") << qmtest::from_cp932(r.out);
        std::map<std::string, Bytes> files;
        for (const auto& [name, e] : snapshot(dir))
            if (e.type == 'f') files[name] = e.bytes;
        EXPECT_TRUE(files == w.after) << describe(snapshot(dir));
    }
}

// A file-size limit makes a write fail (EFBIG) instead of killing the
// tool: the write-failed report, no work file, the source as it was.
TEST(Limits, FileSizeLimitIsAFailedWrite) {
    struct Run {
        const char* what;
        const char* tool;
        std::string arg;
        std::map<std::string, Bytes> files;
        Bytes out;
    };
    const Bytes long_text = widetest::mixed_text(200);
    const Run runs[] = {
        {"qmconv index set", QMCONV_PATH, "memo.idx", SET.old_files, convtest::write_failed()},
        {"qmconv cfg", QMCONV_PATH, "memo.cfg", {{"MEMO.CFG", CFG_OLD}}, convtest::write_failed()},
        {"qmwide", QMWIDE_PATH, "m.txt", {{"m.txt", long_text}}, W_CANNOT_WRITE},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        ScratchDir dir;
        for (const auto& [name, bytes] : run.files) dir.write(name, bytes);
        Limits limits;
        limits.file_size = 1024;  // below every output here
        const Ran r = run_tool(run.tool, {run.arg}, dir.path(), 0, limits);
        EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, run.out) << qmtest::from_cp932(r.out);
        EXPECT_TRUE(dir.files() == run.files);
    }
}

// Address-space limits from where the program cannot even be loaded up to
// where it runs through: each run converts, or reports the lack of memory
// and leaves the files as they were; none dies of an uncaught exception.
TEST(Limits, MemoryLimitEndsCleanly) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit worth testing";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer maps its shadow memory at fixed addresses far beyond any limit worth testing";
#else
    struct Run {
        const char* what;
        const char* tool;
        std::string arg;
        std::map<std::string, Bytes> before;
        std::map<std::string, Bytes> after;
        std::vector<Bytes> no_memory;  // what a run refused for lack of memory may print
    };
    const Bytes text = widetest::mixed_text(100);
    const Run runs[] = {
        {"qmconv index set", QMCONV_PATH, "memo.idx", SET.old_files, SET.new_files, {convtest::no_memory()}},
        // The widener has no message of its own for it: a stream's buffer
        // that cannot be had is a file that cannot be opened or made.
        {"qmwide",
         QMWIDE_PATH,
         "m.txt",
         {{"m.txt", text}},
         {{"m.txt", widened(text)}},
         {W_SOURCE_OPEN_FAILED, W_WORKFILE_FAILED}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        int converted = 0, refused = 0;
        for (rlim_t mib64 = 4 * 16; mib64 <= 12 * 16; ++mib64) {  // 4 to 12 MiB in steps of 64 KiB
            ScratchDir dir;
            for (const auto& [name, bytes] : run.before) dir.write(name, bytes);
            Limits limits;
            limits.address_space = mib64 * 64 * 1024;
            const Ran r = run_tool(run.tool, {run.arg}, dir.path(), 0, limits);
            const std::string what = std::to_string(mib64 * 64) + " KiB";
            // The dynamic loader could not start the program (it exits with
            // 127 and says why on standard error): nothing of ours ran.
            if (r.status == 127 && !r.err.empty() && r.out.empty()) continue;
            EXPECT_EQ(r.signal, 0) << what << ": " << r.err;
            EXPECT_EQ(r.err, "") << what;
            if (r.status == 0) {
                ++converted;
                EXPECT_EQ(r.out, "") << what;
                EXPECT_TRUE(dir.files() == run.after) << what;
            } else {
                ++refused;
                EXPECT_EQ(r.status, 1) << what;
                EXPECT_NE(std::find(run.no_memory.begin(), run.no_memory.end(), r.out), run.no_memory.end())
                    << what << ": " << qmtest::from_cp932(r.out);
                EXPECT_TRUE(dir.files() == run.before) << what;
            }
        }
        std::printf("[limits] %s: %d runs converted, %d refused for lack of memory\n", run.what, converted, refused);
        EXPECT_GT(converted, 0);
        EXPECT_GT(refused, 0);
    }
#endif
}

// An immutable member (chattr +i): the system refuses writing it, so the
// set is refused before any rename, not left half replaced; once the flag
// is gone the next run converts the set.
TEST(HostileDirectory, AnImmutableMemberIsRefusedBeforeAnyRename) {
    if (!is_root()) GTEST_SKIP() << "needs root to set the immutable flag";
    ScratchDir dir;
    write_set(dir);
    const std::string usf = dir / "MEMO.USF";
    if (std::system(("chattr +i '" + usf + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system here has no immutable flag";
    const Snapshot before = snapshot(dir);
    const Ran refused = run_tool(QMCONV_PATH, {"memo.idx"}, dir.path());
    const Snapshot left = snapshot(dir);
    ASSERT_EQ(std::system(("chattr -i '" + usf + "'").c_str()), 0);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, convtest::replace_failed("MEMO.USF")) << qmtest::from_cp932(refused.out);
    EXPECT_TRUE(left == before) << describe(left);
    const Ran again = run_tool(QMCONV_PATH, {"memo.idx"}, dir.path());
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(dir.files() == SET.new_files);
}
